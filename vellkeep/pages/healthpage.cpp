// The password-health page ("page:health"): weak, reused, unencrypted-site
// and no-code logins, each row opening its entry. It only reads the vault.

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/pages/healthrules.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

// A section shows at most this many rows; its heading counts them all.
constexpr size_t MAX_ROWS = 200;

QString name_of(const ItemRecord& r) { return member_text(member(*r, "d"), "name"); }

} // namespace

void MainWindow::page_health(QVBoxLayout* lay)
{
    title->setText(QStringLiteral("Password health"));
    const HealthLists h = health_lists(v->live());
    lay->addWidget(lbl(QStringLiteral("Checked ") + QString::number(h.logins.size())
                           + QStringLiteral(" saved passwords on this PC. Strength is an estimate, not a guarantee."),
                       QStringLiteral("muted")));

    // One card; every element is a group of entries (a single entry is a
    // group of one) whose row opens the group's first entry.
    auto sec = [&](const QString& head, const std::vector<std::vector<ItemRecord>>& groups, const QString& desc) {
        auto* box = new QVBoxLayout;
        box->addWidget(lbl(head + QStringLiteral("  \u2014  ") + QString::number(groups.size()), QStringLiteral("h2")));
        box->addWidget(lbl(desc, QStringLiteral("muted"), true));
        if (groups.empty())
            box->addWidget(lbl(QStringLiteral("Nothing found. \u2713")));
        for (size_t i = 0; i < groups.size() && i < MAX_ROWS; ++i) {
            const auto& g = groups[i];
            QStringList names;
            for (const ItemRecord& r : g)
                names << name_of(r);
            const QString id = member_text(*g.front(), "id");
            // Long names end in "…", whole in the tooltip.
            auto* b = new FitButton(names.join(QStringLiteral("  \u00B7  ")));
            connect(b, &QPushButton::clicked, this, quiet([this, id] { open_item(id); }));
            b->setStyleSheet(QStringLiteral("text-align:left; border:0; color:#60a5fa; background:transparent;"));
            box->addWidget(b);
        }
        lay->addWidget(card({box}));
    };
    auto singles = [](const std::vector<ItemRecord>& list) {
        std::vector<std::vector<ItemRecord>> out;
        out.reserve(list.size());
        for (const ItemRecord& r : list)
            out.push_back({r});
        return out;
    };
    sec(QStringLiteral("Weak passwords"), singles(h.weak),
        QStringLiteral("Short or predictable. Replace them with generated passwords."));
    sec(QStringLiteral("Reused passwords"), h.reused,
        QStringLiteral("The same password on several sites. If one site leaks, the others are exposed."));
    sec(QStringLiteral("Unencrypted websites (http://)"), singles(h.http),
        QStringLiteral("The password crosses the network without encryption on these."));
    sec(QStringLiteral("Logins without a 2FA code saved"), singles(h.no2fa),
        QStringLiteral("Where a site supports two-step login, turning it on is the biggest single improvement."));
}

} // namespace vk
