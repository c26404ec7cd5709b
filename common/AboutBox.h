#pragma once
// The make-up the controls' About windows share: a bold product line, a notice
// line, a blue rule, the maker's logo beside three lines of which the first is
// large and bold, and a default "Ok" button that closes the window. Each
// control brings its own texts and logo. Internal to the libraries.
#include <QPixmap>
#include <QString>
#include <Qt>

class QDialog;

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

} // namespace tyr
