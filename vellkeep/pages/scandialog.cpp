/*
 * Gets a picture from the screen, a file or the clipboard, or a pasted key, and leaves one checked
 * otpauth text in uri. The picture sources meet in start_job(), which loads and decodes in the
 * background and passes the texts to take(). Pasted links go through take() too, while a bare key
 * is checked in use_manual(). generation_ ties a result to the scan that asked for it, and
 * end_job() raises it so that late results are dropped. stepped_out_ marks the time between
 * screen() and the dialog's return.
 */
#include "vellkeep/pages/scandialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/childjob.h"
#include "vellkeep/platform/clippicture.h"
#include "vellkeep/platform/imageerror.h"
#include "vellkeep/platform/imagefile.h"
#include "vellkeep/platform/screengrab.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/tools/otp.h"
#include "vellkeep/tools/qrrequest.h"
#include "vellkeep/tools/qrscan.h"

namespace vk {

namespace {

// These messages are shown through fromLatin1, so they must stay plain ASCII; a UTF-8 dash or
// quote would come out garbled.
const char* const NOT_AUTH = "Found a QR code, but it isn't an authenticator code.";
const char* const NONE_FOUND =
    "No authenticator QR code found. Make sure the whole code is visible (zoom the page in if it's small).";
const char* const NO_PICTURE = "The clipboard has no picture. Use Win+Shift+S to snip the QR code first.";
const char* const CAPTURE_FAILED = "Screen capture failed: ";

} // namespace

// QImage usually pads its lines to a multiple of four bytes. A picture 4 pixels wide has lines of
// exactly 12 bytes and is copied in one go; at 5 pixels the 15 bytes sit in a line of 16, so each
// row is copied without its last byte.
QByteArray packed_rgb(const QImage& rgb)
{
    const qsizetype line = qsizetype(rgb.width()) * 3;
    if (rgb.bytesPerLine() == line)
        return QByteArray(reinterpret_cast<const char*>(rgb.constBits()), line * rgb.height());
    QByteArray out;
    out.reserve(line * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), line);
    return out;
}

ScanDialog::ScanDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Scan a 2FA QR code"));
    setMinimumWidth(520);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lbl(QStringLiteral("Scan a 2FA QR code"), QStringLiteral("h2")));
    lay->addWidget(lbl(QStringLiteral("Open the website's \"set up authenticator app\" page so its QR code is on "
                                      "screen, then click Scan my screen. Or open a screenshot of it, or paste the "
                                      "setup key. Nothing leaves this PC."),
                       QString(), true));
    screen_btn = btn(QStringLiteral("\U0001F5A5 Scan my screen"), quiet([this] { screen(); }), QStringLiteral("primary"));
    file_btn = btn(QStringLiteral("Open screenshot\u2026"), quiet([this] { file(); }));
    clip_btn = btn(QStringLiteral("Paste picture"), quiet([this] { clip(); }));
    lay->addLayout(row({screen_btn, file_btn, clip_btn}));
    status = lbl(QString(), QStringLiteral("muted"), true);
    lay->addWidget(status);
    manual = new QLineEdit;
    manual->setPlaceholderText(QStringLiteral("\u2026or paste the setup key / otpauth:// link here"));
    manual->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    use_btn = btn(QStringLiteral("Use key"), quiet([this] { use_manual(); }));
    lay->addLayout(row({manual, use_btn}, false));
    cancel_btn = btn(QStringLiteral("Cancel"), [this] { reject(); });
    lay->addLayout(row({cancel_btn}));
}

// Covers a dialog destroyed without passing through done(), so that its helper doesn't run on.
ScanDialog::~ScanDialog() { end_job(); }

bool ScanDialog::decoding() const { return bool(job_); }

void ScanDialog::end_job()
{
    // Raised even when no job is held, so a result still on its way no longer matches. The worker
    // has its own reference to the job, so the reset below can't destroy it in the middle of a
    // run.
    ++generation_;
    if (job_) {
        job_->cancel();
        job_.reset();
    }
}

// accept() and reject() both arrive here. Stepping back in also clears stepped_out_, which makes a
// capture still waiting on its timer return without grabbing the screen.
void ScanDialog::done(int r)
{
    end_job();
    if (stepped_out_)
        step_back_in();
    QDialog::done(r);
}

void ScanDialog::take(const QStringList& texts)
{
    const std::optional<QString> picked = otp_from(texts);
    if (!picked) {
        status->setText(QString::fromLatin1(texts.isEmpty() ? NONE_FOUND : NOT_AUTH));
        return;
    }
    try {
        // Called only for its check: a key it can't read throws, and the dialog stays open with
        // the reason in the status line.
        parse_totp(*picked);
    } catch (const VaultError& e) {
        status->setText(QString::fromUtf8(e.what()));
        return;
    }
    // Set before accept(), since the caller reads uri as soon as the dialog's run ends.
    uri = *picked;
    accept();
}

void ScanDialog::use_manual()
{
    const QString t = strip(manual->text());
    if (t.isEmpty())
        return;
    // The vk:: is needed because QWidget has a lower() of its own that hides the free function
    // here.
    if (vk::lower(t).startsWith(QLatin1String("otpauth"))) {
        take({t});
        return;
    }
    try {
        parse_totp(t);
    } catch (const VaultError& e) {
        status->setText(QString::fromUtf8(e.what()));
        return;
    }
    uri = QStringLiteral("otpauth://totp/?secret=") + upper(QString(t).remove(QLatin1Char(' ')));
    accept();
}

void ScanDialog::screen()
{
    // A second call while the dialog is away would save the far position as home_ and leave it
    // there for good.
    if (stepped_out_)
        return;
    // Out of the picture without hiding: a hidden dialog would end its
    // modal run. It turns fully transparent (where the window system can)
    // and moves beyond every screen.
    home_ = pos();
    // The union covers all monitors. With a single 1920-pixel screen at 0, right() is 1919 and the
    // dialog goes to x = 2919.
    QRect desktop;
    for (QScreen* s : QGuiApplication::screens())
        desktop |= s->geometry();
    stepped_out_ = true;
    setWindowOpacity(0.0);
    move(desktop.right() + 1000, desktop.bottom() + 1000);
    QCoreApplication::processEvents();
    // Time for the window system to repaint what the dialog covered.
    QTimer::singleShot(350, this, quiet([this] { capture(); }));
}

void ScanDialog::step_back_in()
{
    stepped_out_ = false;
    move(home_);
    setWindowOpacity(1.0);
    raise();
    activateWindow();
}

void ScanDialog::capture()
{
    if (!stepped_out_)
        return;   // the dialog ended meanwhile
    QImage shot;
    try {
        shot = grab_all_screens();
    } catch (const std::exception& e) {
        step_back_in();
        status->setText(QString::fromLatin1(CAPTURE_FAILED) + error_text(e));
        return;
    }
    // The dialog returns before decoding starts, so Cancel is within reach while the helper works.
    step_back_in();
    decode_later(std::move(shot), QString::fromLatin1(CAPTURE_FAILED));
}

void ScanDialog::file()
{
    const QString path = prompter().open_file_name(this, QStringLiteral("Open screenshot"),
                                                   QDir(QDir::homePath()).filePath(QStringLiteral("Pictures")),
                                                   QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    if (path.isEmpty())
        return;
    decode_file_later(path);
}

void ScanDialog::clip()
{
    const QImage pic = clipboard_picture();
    if (pic.isNull()) {
        status->setText(QString::fromLatin1(NO_PICTURE));
        return;
    }
    // The picture goes to the decoder as packed RGB rows, whatever layout
    // the clipboard gave it.
    const QImage rgb = pic.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) {
        status->setText(QStringLiteral("The picture is too large to read."));
        return;
    }
    decode_later(image_from_rgb(rgb.width(), rgb.height(), packed_rgb(rgb)), QString());
}

void ScanDialog::decode_later(QImage img, const QString& prefix)
{
    start_job([img = std::move(img)] { return img; }, prefix);
}

void ScanDialog::decode_file_later(const QString& path)
{
    // Only the path is handed over; the file is read in the background, so a slow disk doesn't
    // hold up the window.
    start_job([path] { return read_image_file(path); }, QString());
}

void ScanDialog::start_job(std::function<QImage()> load, const QString& prefix)
{
    // At most one decode counts at a time: a new scan abandons the one before it.
    end_job();
    auto job = std::make_shared<ChildJob>();
    job_ = job;
    // Read after end_job() has raised the counter, so it matches until the next scan or the end of
    // the dialog.
    const unsigned gen = generation_;
    run_bg(
        this,
        [job, load = std::move(load)] {
            // A cancel that comes while load() is still busy isn't lost: run() then throws instead
            // of starting the helper.
            const QByteArray request = qr_request(load());
            return qr_answer_texts(job->run(helper_program(QString::fromLatin1(QR_HELPER)), request));
        },
        [this, gen, prefix](std::optional<QStringList> texts, BgError err) {
            if (gen != generation_)
                return;   // abandoned: another scan started or the dialog ended
            // Cleared before the outcome is handled, so decoding() is already false when the
            // status changes or decode_finished() is emitted.
            job_.reset();
            if (err)
                status->setText(prefix + err.text());
            else
                take(*texts);
            if (!uri)
                emit decode_finished();
        });
}

std::optional<QString> MainWindow::scan_dialog()
{
    ScanDialog dlg(this);
    prompter().exec_dialog(dlg);
    // Still empty after Cancel, because uri is set only just before accept().
    return dlg.uri;
}

} // namespace vk
