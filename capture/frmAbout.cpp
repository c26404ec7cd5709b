#include "capture/frmAbout.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tyrCamControls {

namespace {

QPixmap MakerLogo() {
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x9A));
    p.drawEllipse(2, 2, 44, 44);
    // An arrow pointing up, the rune the toolkit is named after.
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(24, 12, 24, 38);
    p.drawLine(24, 12, 14, 22);
    p.drawLine(24, 12, 34, 22);
    return pm;
}

} // namespace

QString frmAbout::ProductName() { return QStringLiteral("tyrCamora"); }

frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ProductName());
    setModal(true);

    auto* lblProduct = new QLabel(ProductName() + QStringLiteral(" video capture control"), this);
    lblProduct->setObjectName(QStringLiteral("lblProduct"));
    QFont bold = lblProduct->font();
    bold.setBold(true);
    lblProduct->setFont(bold);

    auto* lblRights = new QLabel(QStringLiteral("Copyright (C) the tyr developers. All rights reserved."), this);
    lblRights->setObjectName(QStringLiteral("lblRights"));

    auto* shpRule = new QFrame(this);
    shpRule->setObjectName(QStringLiteral("shpRule"));
    shpRule->setFixedHeight(2);
    shpRule->setAutoFillBackground(true);
    QPalette rulePalette = shpRule->palette();
    rulePalette.setColor(QPalette::Window, QColor(0, 0, 0xFF));
    shpRule->setPalette(rulePalette);

    auto* pctLogo = new QLabel(this);
    pctLogo->setObjectName(QStringLiteral("pctLogo"));
    pctLogo->setPixmap(MakerLogo());

    auto* lblMaker = new QLabel(QStringLiteral("tyr machine vision"), this);
    lblMaker->setObjectName(QStringLiteral("lblMaker"));
    QFont makerFont(QStringLiteral("Arial"), 12);
    makerFont.setBold(true);
    lblMaker->setFont(makerFont);

    auto* lblCity = new QLabel(QStringLiteral("Linux edition"), this);
    lblCity->setObjectName(QStringLiteral("lblCity"));
    auto* lblWeb = new QLabel(QStringLiteral("Built with Qt ") + QString::fromLatin1(qVersion()), this);
    lblWeb->setObjectName(QStringLiteral("lblWeb"));

    auto* cmdOk = new QPushButton(QStringLiteral("Ok"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* makerText = new QVBoxLayout;
    makerText->addWidget(lblMaker);
    makerText->addWidget(lblCity);
    makerText->addWidget(lblWeb);
    auto* maker = new QHBoxLayout;
    maker->addWidget(pctLogo, 0, Qt::AlignTop);
    maker->addLayout(makerText, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);

    auto* main = new QVBoxLayout(this);
    main->addWidget(lblProduct);
    main->addWidget(lblRights);
    main->addWidget(shpRule);
    main->addLayout(maker);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);
}

void frmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) {
        const QRect ownerFrame = owner->window()->frameGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(ownerFrame.center());
        move(frame.topLeft());
    }
}

} // namespace tyrCamControls
