/*
 * Builds an About window's contents from an AboutBox: named labels, a bold product line, a
 * two-pixel blue rule, the logo beside the maker's three lines, and a default Ok button that
 * accepts the dialog. Every widget is created with the dialog as parent, so the dialog deletes
 * them.
 */
#include "common/AboutBox.h"

#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tyr {

namespace {

// The object name comes from the Line, so each text can be looked up by name.
QLabel* label(QDialog& dialog, const AboutBox::Line& line) {
    auto* l = new QLabel(line.text, &dialog);
    l->setObjectName(line.name);
    return l;
}

} // namespace

void AboutBox::fill(QDialog& dialog) const {
    auto* lblProduct = label(dialog, product);
    QFont bold = lblProduct->font();
    bold.setBold(true);
    lblProduct->setFont(bold);
    auto* lblNotice = label(dialog, notice);

    // A frame filled with its window colour draws a rule of exact colour and
    // thickness whatever the style does with frame shapes.
    auto* rule = new QFrame(&dialog);
    rule->setObjectName(ruleName);
    rule->setFixedHeight(2);
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, QColor(0, 0, 255));
    rule->setPalette(rulePalette);

    auto* pctLogo = new QLabel(&dialog);
    pctLogo->setObjectName(logoName);
    pctLogo->setPixmap(logo);
    auto* lblMaker = label(dialog, maker);
    QFont makerFont = lblMaker->font();
    if (!makerFamily.isEmpty()) makerFont.setFamily(makerFamily);
    // Size and bold are set after the optional family, so an empty makerFamily still gets a large
    // bold line.
    makerFont.setPointSize(12);
    makerFont.setBold(true);
    lblMaker->setFont(makerFont);
    auto* lblLocation = label(dialog, location);
    auto* lblWeb = label(dialog, web);

    auto* cmdOk = new QPushButton(QStringLiteral("Ok"), &dialog);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    QObject::connect(cmdOk, &QPushButton::clicked, &dialog, &QDialog::accept);

    auto* makerLines = new QVBoxLayout;
    makerLines->addWidget(lblMaker);
    makerLines->addWidget(lblLocation);
    makerLines->addWidget(lblWeb);
    auto* makerRow = new QHBoxLayout;
    // Stretch 0 keeps the logo at its pixmap width while the maker's lines take the spare width.
    makerRow->addWidget(pctLogo, 0, logoAlignment);
    makerRow->addLayout(makerLines, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);

    // Giving the dialog here makes this its layout, which then owns the nested layouts added
    // below.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(lblProduct);
    layout->addWidget(lblNotice);
    layout->addWidget(rule);
    layout->addLayout(makerRow);
    layout->addLayout(buttons);
    // SetFixedSize pins the dialog to the layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace tyr
