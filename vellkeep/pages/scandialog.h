#pragma once
// The dialog that asks for one two-step key: from a QR code on the screen,
// in a screenshot file or in a clipboard picture, or pasted as text. It
// gives the key back as an otpauth text that the key parser accepts.
//
// Pictures are decoded by a background job in the QR helper program, so a
// picture that keeps the decoder busy never freezes the window, and Cancel
// (or any other end of the dialog) abandons it at once. For a screen scan
// the dialog steps out of the picture without being hidden (hiding would
// end its modal run) and comes back in the same open state.

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vk {

class ChildJob;

// The pixel bytes of an RGB888 picture packed row after row, the padding
// at the end of each line dropped.
QByteArray packed_rgb(const QImage& rgb888);

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanDialog(QWidget* parent);
    ~ScanDialog() override;

    // The key given; none until the dialog is accepted.
    std::optional<QString> uri;

    QLabel* status = nullptr;
    QLineEdit* manual = nullptr;
    QPushButton* screen_btn = nullptr;
    QPushButton* file_btn = nullptr;
    QPushButton* clip_btn = nullptr;
    QPushButton* use_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    // Picks the authenticator text out of decoded QR texts.
    void take(const QStringList& texts);
    // The "Use key" button: the paste field's text.
    void use_manual();
    // The three sources.
    void screen();
    void file();
    void clip();

    // True while a picture is being decoded in the background.
    bool decoding() const;

    void done(int r) override;

signals:
    // A background decode ended without a key being taken (tests wait on it).
    void decode_finished();

private:
    // Decodes `img` in the background and hands the texts to take(); a
    // failure shows `prefix` and its text (nothing for an empty prefix).
    void decode_later(QImage img, const QString& prefix);
    // Reads the file and decodes it in the background.
    void decode_file_later(const QString& path);
    void start_job(std::function<QImage()> load, const QString& prefix);
    void capture();
    void step_back_in();
    void end_job();

    std::shared_ptr<ChildJob> job_;
    unsigned generation_ = 0;
    bool stepped_out_ = false;
    QPoint home_;
};

} // namespace vk
