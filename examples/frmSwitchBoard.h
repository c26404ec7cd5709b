#pragma once
// The program's first window: seven examples, each with its description and a
// "Show me" button, an information panel, and the tips.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

namespace tyrSwitchBoard {

class frmSwitchBoard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExamples = 7;

    explicit frmSwitchBoard(QWidget* parent = nullptr);

    // Handlers, by widget and event.
    void lbl_Click(int index) { OpenExample(index); }
    void cmdShow_Click(int index) { OpenExample(index); }
    void lbl_MouseMove(int index) { Hover(index); }
    void cmdShow_MouseMove(int index) { Hover(index); }
    void cmdTips_Click();
    void cmdOther_Click();

    std::array<QLabel*, kExamples> lbl{};
    std::array<QPushButton*, kExamples> cmdShow{};
    QLabel* lblInfo = nullptr;
    QPushButton* cmdOther = nullptr;
    QPushButton* cmdTips = nullptr;
    QLabel* Label1 = nullptr;

    // The label texts, by example index.
    static QString ExampleText(int index);
    static QString OtherExamplesText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OpenExample(int index);
    void Hover(int index);
};

} // namespace tyrSwitchBoard
