#pragma once
// The vault items view: the entry list of the current view key with its
// search, the New button, the read-only detail pane with its live code and
// actions, the entry editor and its save. It works on the window through
// ItemsHost and keeps no state of its own beyond the window's.

#include <QObject>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/items/listrules.h"

class QFont;
class QVBoxLayout;
class QWidget;

// Qt's loop keyword would swallow the name of the delete-forever action.
#ifdef forever
#undef forever
#endif

namespace vk {

class ItemsHost;

class EntryView : public QObject {
    Q_OBJECT
public:
    explicit EntryView(ItemsHost& host, QObject* parent = nullptr);
    ~EntryView() override;

    // The entry records of the current view, filtered and in display order.
    // The pointers are valid until the vault's list next changes.
    std::vector<const Json*> filtered() const;
    // Rebuilds the title, the New button's text and every row; keeps the
    // selected entry selected or shows the empty detail pane.
    void fill_list();
    // The list's current row changed (-1: none).
    void item_selected(int row);
    void on_search(const QString& t);
    // Rebuilds the detail pane for the selected entry.
    void show_detail();
    // The New button: the kind menu, or in the Trash the empty-trash question.
    void new_menu();
    // Entries in the trash, whatever the view and the search show.
    int trash_count() const;

    // Entry actions.
    void open_item(const QString& item_id);
    void toggle_fav(const Json& record);
    void clone(const Json& record);
    void forever(const Json& record);
    void restore(const QString& item_id);
    void move_to_trash(const QString& item_id);

    // The editor: an existing entry by id, or a new entry of `kind`
    // (filled from `preset` when one is given).
    void edit(const QString& item_id = QString(), const QString& kind = QString(),
              std::optional<Json> preset = std::nullopt);

private:
    struct Editor;
    void save_editor(Editor& e);
    void set_detail_page(QWidget* page);
    void add_field(QWidget* page, QVBoxLayout* body, const QString& label, const QString& value,
                   bool secret, bool mono, const std::optional<QString>& link);

    // The common row height for `rows` (positions in the index) in `font`.
    int row_height(const QFont& font, const std::vector<std::size_t>& rows);

    struct Heights;
    ItemsHost& host_;
    // What the list shows of every entry, kept between keystrokes.
    EntryIndex index_;
    std::unique_ptr<Heights> heights_;
    int detail_builds_ = 0;
};

} // namespace vk
