#pragma once
// The make-up the controls' About windows share: a bold product line, a notice
// line, a blue rule, the maker's logo beside three lines of which the first is
// large and bold, and a default "Ok" button that closes the window. Each
// control brings its own texts and logo. Internal to the libraries; inline,
// as both libraries show it and neither exports it.
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <Qt>

namespace tyr {

class AboutBox {
public:
    // A line of text and the object name of the label that shows it.
    struct Line {
        QString name;
        QString text;
    };

    Line product;
    Line notice;
    QString ruleName;
    QString logoName;
    QPixmap logo;
    // Where the logo sits beside the maker's lines; none centres it vertically.
    Qt::Alignment logoAlignment;
    Line maker;
    // Empty keeps the window's own font family for the maker's line.
    QString makerFamily;
    Line location;
    Line web;

    // Builds the window's contents into `dialog`, which has no layout yet, and
    // holds the dialog at the size the contents need.
    void fill(QDialog& dialog) const;
};

namespace aboutbox_detail {

inline QLabel* label(QDialog& dialog, const AboutBox::Line& line) {
    auto* l = new QLabel(line.text, &dialog);
    l->setObjectName(line.name);
    return l;
}

} // namespace aboutbox_detail

inline void AboutBox::fill(QDialog& dialog) const {
    auto* lblProduct = aboutbox_detail::label(dialog, product);
    QFont bold = lblProduct->font();
    bold.setBold(true);
    lblProduct->setFont(bold);
    auto* lblNotice = aboutbox_detail::label(dialog, notice);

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
    auto* lblMaker = aboutbox_detail::label(dialog, maker);
    QFont makerFont = lblMaker->font();
    if (!makerFamily.isEmpty()) makerFont.setFamily(makerFamily);
    makerFont.setPointSize(12);
    makerFont.setBold(true);
    lblMaker->setFont(makerFont);
    auto* lblLocation = aboutbox_detail::label(dialog, location);
    auto* lblWeb = aboutbox_detail::label(dialog, web);

    auto* cmdOk = new QPushButton(QStringLiteral("Ok"), &dialog);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    QObject::connect(cmdOk, &QPushButton::clicked, &dialog, &QDialog::accept);

    auto* makerLines = new QVBoxLayout;
    makerLines->addWidget(lblMaker);
    makerLines->addWidget(lblLocation);
    makerLines->addWidget(lblWeb);
    auto* makerRow = new QHBoxLayout;
    makerRow->addWidget(pctLogo, 0, logoAlignment);
    makerRow->addLayout(makerLines, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(lblProduct);
    layout->addWidget(lblNotice);
    layout->addWidget(rule);
    layout->addLayout(makerRow);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace tyr
