// The main window's sync runs of a linked vault file: one run at a time on
// a worker (sign-in, the two-way pass, one new sign-in when the service
// ended the session), the authenticator-code step on the GUI thread, and
// the report: quiet runs show only what came in, manual runs everything.

#include <QApplication>
#include <QPointer>

#include <array>
#include <utility>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/sync/cloudsync.h"

namespace vk {

namespace {

using Outcome = std::pair<std::shared_ptr<CloudLink>, SyncCounts>;

// The sync step: one pass, and after a 401 one fresh sign-in from the
// stored link record and one more pass.
Outcome sync_step(Vault& file, std::shared_ptr<CloudLink> link)
{
    try {
        SyncCounts c = cloudsync::sync(file, *link);
        return {std::move(link), c};
    } catch (const CloudError& e) {
        if (e.status.value_or(0) != 401)
            throw;
    }
    auto fresh = CloudLink::connect(file);
    SyncCounts c = cloudsync::sync(file, *fresh);
    return {std::move(fresh), c};
}

QString report(bool quiet_run, const SyncCounts& c)
{
    if (quiet_run && c.down == 0 && c.deleted_here == 0)
        return QString();
    const int moved = c.up + c.down + c.deleted_here + c.deleted_there + c.folders;
    if (moved == 0)
        return QStringLiteral("In sync with the Cloud");
    return QStringLiteral("Synced with the Cloud: %1 up, %2 down").arg(c.up).arg(c.down);
}

} // namespace

void MainWindow::file_cloud_sync(bool quiet_run, const std::optional<std::vector<QString>>& link_args)
{
    if (v->vault_key().isEmpty())
        return;
    if (_fsyncing)
        return;
    if (quiet_run && QApplication::activeModalWidget())
        return;
    std::shared_ptr<Vault> file = std::dynamic_pointer_cast<Vault>(v);
    if (!file)
        return;
    std::optional<std::array<QString, 3>> args;
    if (link_args && link_args->size() >= 3)
        args = std::array<QString, 3>{(*link_args)[0], (*link_args)[1], (*link_args)[2]};
    _fsyncing = true;
    std::shared_ptr<CloudLink> have = _link;
    const bool given = bool(args);

    run_bg(
        this,
        [file, have, args]() -> Outcome {
            std::shared_ptr<CloudLink> link;
            if (args)
                link = CloudLink::link(file, (*args)[0], (*args)[1], (*args)[2]);
            else if (have)
                link = have;
            else
                link = CloudLink::connect(*file);
            return sync_step(*file, std::move(link));
        },
        [this, quiet_run, given](std::optional<Outcome> r, BgError e) {
            _fsyncing = false;
            // A run that a lock overtook has nothing left to report.
            if (v->vault_key().isEmpty())
                return;
            if (e) {
                if (const NeedsTwoStep* two = e.as<NeedsTwoStep>()) {
                    if (quiet_run && !given)
                        return;
                    std::shared_ptr<TwoStepInfo> info = two->info;
                    try {
                        _link = _ask_code(*info);
                    } catch (const std::exception& ex) {
                        toast(error_text(ex), true);
                        return;
                    }
                    file_cloud_sync(false);
                    return;
                }
                _link.reset();
                if (!quiet_run)
                    prompter().warning(this, QStringLiteral("Cloud sync"), e.text());
                return;
            }
            _link = r->first;
            last_cloud_sync = now();
            _refresh_view(report(quiet_run, r->second));
        });
}

std::shared_ptr<CloudLink> MainWindow::_ask_code(const TwoStepInfo& info)
{
    const std::optional<QString> code = prompter().get_text(
        this, QStringLiteral("Cloud two-step login"),
        QStringLiteral("Code from your authenticator app for ") + info.email + QStringLiteral(":"));
    const QString typed = code ? strip(*code) : QString();
    if (typed.isEmpty())
        throw CloudError("Sync cancelled (two-step code needed).");
    return CloudLink::two_step(info, typed);
}

void MainWindow::close_link()
{
    std::shared_ptr<CloudLink> link = std::move(_link);
    _link.reset();
    if (!link)
        return;
    run_bg([link] { link->close(); }, [] {});
}

} // namespace vk
