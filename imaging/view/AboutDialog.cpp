#include "imaging/view/AboutDialog.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tyrImaging {

namespace {

// The logo: an eye-like lens over a grid, drawn so no picture file is needed.
QPixmap logoPicture() {
    QPixmap logo(48, 48);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0, 0, 160), 2));
    p.setBrush(QColor(220, 230, 255));
    p.drawRoundedRect(QRectF(3, 3, 42, 42), 6, 6);
    p.setPen(QPen(QColor(0, 0, 160), 1, Qt::DotLine));
    for (int i = 12; i < 42; i += 9) {
        p.drawLine(i, 5, i, 43);
        p.drawLine(5, i, 43, i);
    }
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(24, 24), 11, 11);
    p.setBrush(QColor(200, 0, 0));
    p.drawEllipse(QPointF(24, 24), 3, 3);
    return logo;
}

} // namespace

AboutDialog::AboutDialog(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About tyrImageView"));
    setModal(true);

    auto* product = new QLabel(QStringLiteral("tyrImaging image view control (tyrImageView) %1").arg(QStringLiteral("0.1")));
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    product->setObjectName(QStringLiteral("lblProduct"));
    auto* notice = new QLabel(QStringLiteral("Shows an image with its regions of interest. All rights reserved."));
    notice->setObjectName(QStringLiteral("lblNotice"));

    auto* rule = new QFrame;
    rule->setObjectName(QStringLiteral("linRule"));
    rule->setFixedHeight(2);
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, QColor(0, 0, 255));
    rule->setPalette(rulePalette);

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(logoPicture());
    auto* company = new QLabel(QStringLiteral("The tyr developers"));
    company->setObjectName(QStringLiteral("lblCompany"));
    QFont companyFont = company->font();
    companyFont.setBold(true);
    companyFont.setPointSize(12);
    company->setFont(companyFont);
    auto* location = new QLabel(QStringLiteral("Machine vision for Linux desktops"));
    location->setObjectName(QStringLiteral("lblLocation"));
    auto* web = new QLabel(QStringLiteral("See README.md in the tyr source tree"));
    web->setObjectName(QStringLiteral("lblWeb"));

    auto* ok = new QPushButton(QStringLiteral("Ok"));
    ok->setObjectName(QStringLiteral("cmdOk"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* makerLines = new QVBoxLayout;
    makerLines->addWidget(company);
    makerLines->addWidget(location);
    makerLines->addWidget(web);
    auto* maker = new QHBoxLayout;
    maker->addWidget(logo);
    maker->addLayout(makerLines, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(product);
    layout->addWidget(notice);
    layout->addWidget(rule);
    layout->addLayout(maker);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (const QScreen* s = screen())
        area = s->availableGeometry();
    if (area.isValid()) {
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
}

} // namespace tyrImaging
