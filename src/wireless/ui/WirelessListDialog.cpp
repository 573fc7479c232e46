/*
 * Shows the receiver IP list as an editable table and leaves every decision to the view controller
 * behind it. An edit travels from a cell's delegate through the table and IPListModel::setData to
 * the logic, and changes return through onReload, which makes the model announce new rows or new
 * cell contents. The table steps in for the IP column alone: it notes whether the logic took the
 * text and keeps a refused editor open. The buttons only forward clicks, and closing also goes
 * through the logic, which ends the dialog by calling onClosed.
 */
#include "wireless/ui/WirelessListDialog.h"

#include "wireless/WirelessListViewController.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <vector>

// The table's rows, read from the logic; edits go back to it.
class IPListModel : public QAbstractTableModel {
public:
    // Keeps a reference to the logic without owning it, so the logic must outlive the model. The
    // model reports no rows until the first reload().
    IPListModel(WirelessListViewController& logic, QObject* parent) : QAbstractTableModel(parent), logic_(logic) {}

    // The logic's list changed: a change of length redraws the table, otherwise the cells.
    void reload()
    {
        const int rows = static_cast<int>(logic_.numberOfRowsInTableView());
        if (rows != rows_) {
            // rows_ changes between the two reset calls, so the view never sees a new count that
            // has not been announced. A reset also drops the selection and open editors, which is
            // why an unchanged count takes the other branch.
            beginResetModel();
            rows_ = rows;
            endResetModel();
        } else if (rows_ > 0) {
            // Leaves editors open; the view refills the kind pop-ups through setEditorData.
            emit dataChanged(index(0, 0), index(rows_ - 1, 1));
        }
    }

    // A valid parent has no children: the table is flat, and Qt expects 0 there.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
        if (index.column() == WirelessListDialog::kIPColumn)
            return QString::fromStdString(
                logic_.objectValueForTableColumn(WirelessListViewController::kIPColumn, index.row()).string());
        const auto kind =
            logic_.objectValueForTableColumn(WirelessListViewController::kDeviceTypeColumn, index.row()).integerValue();
        // The edit role gives the kind's number, which the pop-up uses as its index; the display
        // role gives its name, or an empty text for a number outside the known kinds.
        if (role == Qt::EditRole) return static_cast<int>(kind);
        return isWirelessDeviceType(kind) ? QString::fromUtf8(kWirelessDeviceTypeNames[std::size_t(kind)]) : QString();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Vertical) return section + 1;
        return section == WirelessListDialog::kIPColumn ? QStringLiteral("IP address") : QStringLiteral("Receiver");
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Without the editable flag the view would open no editor on a double click or key press.
        return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // For the IP column the result is the logic's verdict on the text, and
        // IPListTable::commitData depends on it. A kind change always reports true. No dataChanged
        // is emitted here: cells are refreshed when the logic calls onReload.
        if (!index.isValid() || role != Qt::EditRole) return false;
        if (index.column() == WirelessListDialog::kIPColumn)
            return logic_.tableView().textDidEndEditing(index.row(), value.toString().toStdString());
        logic_.deviceTypeChanged(index.row(), value.toInt());
        return true;
    }

private:
    WirelessListViewController& logic_;
    // The count last announced to the view, not read live from the logic, so the two may differ
    // until reload() runs.
    int rows_ = 0;
};

// The IP cell's editor: a line edit that the table watches for refused commits.
class IPDelegate : public QStyledItemDelegate {
public:
    explicit IPDelegate(IPListTable* table) : QStyledItemDelegate(table), table_(table) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor->setObjectName(QStringLiteral("ipEditor"));
        // The table needs both the editor and its cell: commitData receives only the widget and
        // must find the index to write to.
        table_->ipEditor_ = editor;
        table_->ipEditorIndex_ = index;
        return editor;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        // Clears the table's pointers before the widget goes, so no later comparison meets a dead
        // or reused address.
        if (table_->ipEditor_ == editor) table_->ipEditor_ = nullptr;
        if (table_->refused_ == editor) table_->refused_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

private:
    IPListTable* table_;
};

// The kind cell: a pop-up of the eight receiver kinds, always shown; a choice is committed
// at once.
class KindDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("kindPopUp%1").arg(index.row()));
        // Items are added in the order of the kind numbers, so an item's index is the kind itself,
        // with no mapping in setEditorData or setModelData.
        for (const char* name : kWirelessDeviceTypeNames) box->addItem(QString::fromUtf8(name));
        // createEditor is const, but emitting commitData needs a non-const delegate.
        auto* self = const_cast<KindDelegate*>(this);
        // The activated signal comes from a user's choice only, not from setCurrentIndex, so
        // filling the box does not commit anything. With the delegate as context, the connection
        // ends when the delegate is destroyed.
        connect(box, &QComboBox::activated, self, [self, box] { emit self->commitData(box); });
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        // Loading the model's value must not look like a change made in the box.
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Arrives in IPListModel::setData as a plain number and goes on to deviceTypeChanged.
        model->setData(index, static_cast<QComboBox*>(editor)->currentIndex(), Qt::EditRole);
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        editor->setGeometry(option.rect);
    }
};

// Handles the IP editor itself because the standard path ignores the result of setData. Any other
// editor, such as a kind pop-up, takes the standard path through its delegate.
void IPListTable::commitData(QWidget* editor)
{
    if (editor != ipEditor_) {
        QTableView::commitData(editor);
        return;
    }
    // The logic answers through the model whether it took the text.
    const QModelIndex index = ipEditorIndex_;
    auto* line = qobject_cast<QLineEdit*>(editor);
    // A cell that no longer exists or an editor that is not a line edit counts as refused, without
    // asking the logic.
    const bool taken = index.isValid() && line != nullptr && model()->setData(index, line->text(), Qt::EditRole);
    // Must be set before closeEditor runs. On Return the delegate emits the commit first and the
    // close second, so the close already finds the verdict.
    refused_ = taken ? nullptr : editor;
    // Red text marks a refusal; a later accepted commit clears the style again.
    editor->setStyleSheet(taken ? QString() : QStringLiteral("color: #d00000;"));
}

void IPListTable::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // A refused text stays in its cell for the operator to correct; Escape gives it up.
    if (editor == refused_ && hint != QAbstractItemDelegate::RevertModelCache) return;
    // Only Escape brings a refused editor this far. The mark is removed because the widget is
    // about to be closed.
    if (editor == refused_) refused_ = nullptr;
    QTableView::closeEditor(editor, hint);
}

// The first-show callback captures the parameter, not logic_, because the base class is
// constructed before that member is set.
WirelessListDialog::WirelessListDialog(WirelessListViewController& logic, QWidget* parent)
    : FirstShowDialog([&logic] { logic.viewDidAppear(); }, parent),
      logic_(logic)
{
    setWindowTitle(QStringLiteral("Receivers"));
    model_ = new IPListModel(logic_, this);
    table_ = new IPListTable(this);
    table_->setObjectName(QStringLiteral("ipListTable"));
    table_->setModel(model_);
    // The view does not take ownership of its delegates; the table as their parent deletes them.
    table_->setItemDelegateForColumn(kIPColumn, new IPDelegate(table_));
    table_->setItemDelegateForColumn(kKindColumn, new KindDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    table_->horizontalHeader()->setSectionResizeMode(kIPColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kKindColumn, QHeaderView::Stretch);

    add_ = new QPushButton(QStringLiteral("Add"), this);
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    load_ = new QPushButton(QStringLiteral("Load…"), this);
    saveAs_ = new QPushButton(QStringLiteral("Save As…"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout;
    // Buttons in a QDialog are auto-default unless told otherwise, hence the loop over all five.
    for (QPushButton* b : {add_, remove_, load_, saveAs_, close_}) {
        // Return belongs to the table's editor; no button takes it.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addStretch();
    buttons->addWidget(load_);
    buttons->addWidget(saveAs_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    resize(460, 360);

    // Persistent pop-ups go with a reset of the table: give every row its pop-up again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // The view's own reset handler was connected earlier, in setModel, so it runs first and
        // clears the old editors; pop-ups opened here therefore survive. Connecting this before
        // setModel would lose them.
        for (int row = 0; row < model_->rowCount(); ++row)
            table_->openPersistentEditor(model_->index(row, kKindColumn));
    });
    connect(add_, &QPushButton::clicked, this, [this] { logic_.addClicked(); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        // The row numbers are copied out before the logic is called, since a removal may reset the
        // table and its selection. The list can be empty and is not sorted here.
        std::vector<long> rows;
        for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows.push_back(i.row());
        logic_.removeClicked(rows);
    });
    connect(load_, &QPushButton::clicked, this, [this] { logic_.loadClicked(); });
    connect(saveAs_, &QPushButton::clicked, this, [this] { logic_.saveAsClicked(); });
    connect(close_, &QPushButton::clicked, this, [this] { logic_.closeClicked(); });
    // Both callbacks use this and are set last, when the model and table exist.
    logic_.onReload = [this] { model_->reload(); };
    logic_.onClosed = [this] { QDialog::accept(); };
}

WirelessListDialog::~WirelessListDialog()
{
    // The logic can outlive the dialog, and its callbacks would otherwise point to a destroyed
    // object.
    logic_.onReload = nullptr;
    logic_.onClosed = nullptr;
}

// Escape and the window's close button both end up here. The base reject() is not called, so the
// dialog stays open until the logic calls onClosed.
void WirelessListDialog::reject() { logic_.closeClicked(); }
