/*
 * Shows the channel rows and group names in two editable tables and turns clicks and edits into
 * calls on the logic object, which holds all the data. The table models keep no copy: they read
 * the logic's lists whenever a view asks. A finished cell edit is stored at once, and for typed
 * text the checks follow from the event loop. A click on a check box or pop-up cell is caught
 * before the table sees it, so that a selection of several rows survives. The logic answers
 * through two callbacks, one that redraws and one that closes the window.
 */
#include "dialogs/ui/SettingsDialog.h"

#include "base/Value.h"
#include "dialogs/SettingsViewController.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace settingsdialog {

namespace {

using Col = SettingsDialog::Column;

// Doubles as the test for a check box column: null means the column is something else. A new check
// box column needs a case here and one in ChannelModel::setData(), or its click stores a value
// without running an action.
const char* checkKey(int column)
{
    switch (column) {
    case Col::EnabledColumn:
        return "channelEnabled";
    case Col::DetectionColumn:
        return "detectionDisabled";
    case Col::RfWarningColumn:
        return "rfDisabled";
    case Col::SoloColumn:
        return "channelSoloed";
    default:
        return nullptr;
    }
}

bool isPopUpColumn(int column) { return column == Col::GroupColumn || column == Col::ReceiverColumn; }

// A value that is not a string goes through its string form, so a number stored in a text field is
// still shown.
QString text(const Value& v) { return QString::fromStdString(v.isString() ? v.string() : v.stringValue()); }

// Gains show with one decimal ("-6.0"), pans as whole numbers, whatever a file stored.
QString numberText(const Value& v, int decimals)
{
    // A missing value leaves the cell empty instead of showing a zero that nobody entered.
    if (v.isNull()) return {};
    const double d = v.floatValue();
    if (!std::isfinite(d)) return text(v);
    QString s = QString::number(d, 'f', decimals);
    // A small negative value rounds to a signed zero: -0.04 with one decimal becomes "-0.0", and
    // dropping the first character leaves "0.0".
    return s == QStringLiteral("-0") || s == QStringLiteral("-0.0") ? s.mid(1) : s;
}

QStringList stringList(const Value& list)
{
    QStringList out;
    for (const Value& v : list.list()) out << text(v);
    return out;
}

}  // namespace

// Presents the logic's channel rows as a table. It announces changed cells but never added or
// removed rows, so the list must keep its length while the view shows it.
class ChannelModel : public QAbstractTableModel {
public:
    explicit ChannelModel(SettingsViewController& logic, QObject* parent) : QAbstractTableModel(parent), logic_(logic)
    {
    }

    const Value& row(int r) const { return logic_.channelList().at(static_cast<std::size_t>(r)); }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(logic_.channelList().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Col::ColumnCount; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // Indexed by column number, so the order must match SettingsDialog::Column and there must
        // be a title for each column below ColumnCount.
        static const char* titles[] = {"#",    "Name", "Enabled", "No detection", "No RF warning",
                                       "Solo", "Gain", "Pan",     "Group",        "Receiver"};
        return section >= 0 && section < Col::ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) return {};
        const Value& r = row(index.row());
        const int c = index.column();
        // A check box column answers the check state and nothing else; with no display text, the
        // cell shows just the box.
        if (const char* key = checkKey(c)) {
            if (role == Qt::CheckStateRole) return r.get(key).boolValue() ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        if (role == Qt::TextAlignmentRole && (c == Col::GainColumn || c == Col::PanColumn || c == Col::NumberColumn))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
        switch (c) {
        case Col::NumberColumn:
            return text(r.get("channelNumber"));
        case Col::NameColumn:
            return text(r.get("channelName"));
        case Col::GainColumn:
            return numberText(r.get("channelGain"), 1);
        case Col::PanColumn:
            return numberText(r.get("channelPan"), 0);
        case Col::GroupColumn: {
            // Each row carries its own list of group names, and the stored index points into that
            // list. An index outside it gives an empty cell: with three names, 0 to 2 show a name,
            // while 3 or -1 show nothing.
            const Value& names = r.get("groupNames");
            const std::int32_t g = r.get("groupIndex").intValue();
            return g >= 0 && static_cast<std::size_t>(g) < names.size() ? text(names.at(static_cast<std::size_t>(g)))
                                                                        : QString();
        }
        case Col::ReceiverColumn:
            return text(r.get("deviceName"));
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Check box cells are checkable but not editable, so no editor opens on them. The number
        // column gets neither flag and stays read-only.
        if (checkKey(index.column()) != nullptr)
            f |= Qt::ItemIsUserCheckable;
        else if (index.column() != Col::NumberColumn)
            f |= Qt::ItemIsEditable;
        return f;
    }

    // Check boxes: the new value goes into the row, then the column's action gives it to
    // every selected row.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        const char* key = checkKey(index.column());
        // Text, gains and pop-up choices do not come this way: CellDelegate::setModelData() writes
        // them straight into the logic, and an edit role is refused here.
        if (key == nullptr || role != Qt::CheckStateRole) return false;
        const int r = index.row();
        // The value has to be stored before the action below runs, because the action reads it
        // back from the clicked row and copies it to the selected ones.
        logic_.setChannelValue(r, key, Value(value.toInt() == Qt::Checked));
        switch (index.column()) {
        case Col::EnabledColumn:
            logic_.enabledChanged(r);
            break;
        case Col::DetectionColumn:
            logic_.disableChanged(r);
            break;
        case Col::RfWarningColumn:
            logic_.rfWarnChanged(r);
            break;
        case Col::SoloColumn:
            logic_.soloChanged(r);
            break;
        default:
            break;
        }
        // No dataChanged is emitted here; redrawing is left to the logic's onChanged callback,
        // since rows other than this one may have changed too.
        return true;
    }

    void redraw()
    {
        // One range from the first cell to the last covers the whole table. Without rows the last
        // index would be invalid, so nothing is emitted.
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, Col::ColumnCount - 1));
    }

private:
    SettingsViewController& logic_;
};

// A table with one column of group names. Unlike the channel table it uses Qt's standard editor,
// so an edit arrives through setData().
class GroupModel : public QAbstractTableModel {
public:
    GroupModel(SettingsViewController& logic, SettingsDialog* dialog)
        : QAbstractTableModel(dialog),
          logic_(logic),
          dialog_(dialog)
    {
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(logic_.groupList().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        // The row header shows the bare section number, so the first group is numbered 0.
        return o == Qt::Horizontal ? QVariant(QStringLiteral("Group")) : QVariant(section);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
        return text(logic_.groupList().at(static_cast<std::size_t>(index.row())).get("groupName"));
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole) return false;
        // The name is stored as typed, with no rule applied; groupEditEnded() starts the check
        // afterwards. The dialog is the context of that queued call, so Qt drops it if the dialog
        // is destroyed first.
        logic_.setGroupName(index.row(), value.toString().toStdString());
        // Checked once the edit is over, from the event loop.
        QMetaObject::invokeMethod(
            dialog_, [d = dialog_] { d->groupEditEnded(); }, Qt::QueuedConnection);
        return true;
    }
    void redraw()
    {
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
    }

private:
    SettingsViewController& logic_;
    SettingsDialog* dialog_;
};

// Editors of the channel table: text for names, numbers only for gains and pans, pop-ups
// for the group and the receiver.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(SettingsViewController& logic, SettingsDialog* dialog)
        : QStyledItemDelegate(dialog),
          logic_(logic),
          dialog_(dialog)
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int c = index.column();
        if (isPopUpColumn(c)) {
            auto* box = new QComboBox(parent);
            const Value& row = logic_.channelList().at(static_cast<std::size_t>(index.row()));
            // The choices come from the row itself, so two rows may offer different receivers, and
            // new group names appear here once they have been copied into the rows.
            box->addItems(stringList(row.get(c == Col::GroupColumn ? "groupNames" : "deviceNames")));
            // A choice ends the edit at once, as a pop-up menu does.
            connect(box, &QComboBox::activated, this, [this, box] {
                // The editor is created in a const method, but the two signals are not const. The
                // commit must come first, since it reads the box that closeEditor then takes away.
                auto* self = const_cast<CellDelegate*>(this);
                emit self->commitData(box);
                emit self->closeEditor(box, QAbstractItemDelegate::NoHint);
            });
            // The view places and fills the editor after this method returns, so the list opens on
            // the next turn of the event loop. With the box as context, the timer does nothing if
            // the box is already gone.
            QTimer::singleShot(0, box, [box] { box->showPopup(); });
            return box;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line != nullptr && (c == Col::GainColumn || c == Col::PanColumn)) {
            // Unfinished input such as "-", "." or an empty field passes this pattern, so that a
            // number can be typed character by character. Letters do not pass, which rules out
            // "1e3". The final test is the conversion in setModelData().
            static const QRegularExpression number(QStringLiteral("[-+]?[0-9]*\\.?[0-9]*"));
            line->setValidator(new QRegularExpressionValidator(number, line));
        }
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            const Value& row = logic_.channelList().at(static_cast<std::size_t>(index.row()));
            // A receiver name that is not among the choices makes findText() return -1. The box
            // then opens with nothing chosen, and setModelData() leaves the row alone unless the
            // operator picks an entry.
            if (index.column() == Col::GroupColumn)
                box->setCurrentIndex(row.get("groupIndex").intValue());
            else
                box->setCurrentIndex(box->findText(text(row.get("deviceName"))));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // Writes to the logic directly and ignores the model it is given, since
    // ChannelModel::setData() takes check states only. Pop-up choices are complete at this point;
    // typed cells also queue channelEditEnded() for their checks.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        const int r = index.row();
        const int c = index.column();
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            if (box->currentIndex() < 0) return;
            // A group is stored as its position in the list, a receiver as its text. The group
            // index must be in the row before groupChanged() runs.
            if (c == Col::GroupColumn) {
                logic_.setChannelValue(r, "groupIndex", Value(box->currentIndex()));
                logic_.groupChanged();
            } else {
                logic_.setChannelValue(r, "deviceName", Value(box->currentText().toStdString()));
            }
            return;
        }
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line == nullptr) return;
        if (c == Col::NameColumn) {
            // Stored as typed, even if it breaks a naming rule; the queued check looks at it
            // afterwards.
            logic_.setChannelValue(r, "channelName", Value(line->text().toStdString()));
        } else if (c == Col::GainColumn || c == Col::PanColumn) {
            // Numbers only: text that is no number leaves the value as it was.
            bool ok = false;
            const double d = line->text().toDouble(&ok);
            if (ok) logic_.setChannelValue(r, c == Col::GainColumn ? "channelGain" : "channelPan", Value(d));
        }
        // Taken and cleared in one go, so that a later edit ended by Tab or by a click elsewhere
        // does not count as ended by Return. The flag is mutable because this method is const.
        const bool ret = returnPressed_;
        returnPressed_ = false;
        // The checks run once the edit is committed and the editor gone, so an alert they
        // raise cannot end this edit a second time.
        QMetaObject::invokeMethod(
            dialog_, [d = dialog_, r, c, ret] { d->channelEditEnded(r, c, ret); }, Qt::QueuedConnection);
    }

    // Check boxes change through a click handled by the dialog (which keeps the selection)
    // or the space bar; the plain item view click would select the row alone first.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (checkKey(index.column()) != nullptr &&
            (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick))
            return false;
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

protected:
    bool eventFilter(QObject* editor, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* line = qobject_cast<QLineEdit*>(editor);
            if (line != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
                // Return ends the edit here; it must not reach the dialog's buttons.
                returnPressed_ = true;
                // The view answers commitData by running setModelData() at once, and that reads
                // returnPressed_, so the flag has to be set before this line. NoHint keeps Qt from
                // opening another editor; moving to the next row is left to channelEditEnded().
                emit commitData(line);
                emit closeEditor(line, QAbstractItemDelegate::NoHint);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }

private:
    SettingsViewController& logic_;
    SettingsDialog* dialog_;
    mutable bool returnPressed_ = false;
};

}  // namespace settingsdialog

using namespace settingsdialog;

// The callback handed to the base class uses the widgets and the logic reference, so it must not
// run until this constructor has finished.
SettingsDialog::SettingsDialog(SettingsViewController& logic, QWidget* parent)
    : FirstShowDialog([this] { appeared(); }, parent),
      logic_(logic)
{
    setWindowTitle(QStringLiteral("Channel I/O"));
    setModal(true);

    // The models and the delegate are children of the dialog, which deletes them. They share the
    // one logic object by reference.
    channelModel_ = new ChannelModel(logic_, this);
    groupModel_ = new GroupModel(logic_, this);
    cellDelegate_ = new CellDelegate(logic_, this);

    channels_ = new QTableView(this);
    channels_->setObjectName(QStringLiteral("channelTable"));
    channels_->setModel(channelModel_);
    channels_->setItemDelegate(cellDelegate_);
    channels_->setSelectionBehavior(QAbstractItemView::SelectRows);
    channels_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A plain single click is not among the triggers; pop-up cells open on one through
    // clickInRow().
    channels_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    channels_->verticalHeader()->hide();
    channels_->horizontalHeader()->setStretchLastSection(true);
    channels_->setColumnWidth(NumberColumn, 36);
    channels_->setColumnWidth(NameColumn, 130);
    channels_->setColumnWidth(GainColumn, 60);
    channels_->setColumnWidth(PanColumn, 50);
    channels_->setColumnWidth(GroupColumn, 90);
    // Qt delivers a table's mouse events to its viewport, so a filter on the table itself would
    // miss the clicks.
    channels_->viewport()->installEventFilter(this);

    groups_ = new QTableView(this);
    groups_->setObjectName(QStringLiteral("groupTable"));
    groups_->setModel(groupModel_);
    groups_->setSelectionMode(QAbstractItemView::SingleSelection);
    groups_->horizontalHeader()->setStretchLastSection(true);
    groups_->setMaximumWidth(180);

    outputPairs_ = new QComboBox(this);
    amount_ = new QLabel(this);
    enable_ = new QPushButton(QStringLiteral("Enable selected"), this);
    disable_ = new QPushButton(QStringLiteral("Disable selected"), this);
    refreshGroups_ = new QPushButton(QStringLiteral("Refresh groups"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    confirm_ = new QPushButton(QStringLiteral("Confirm"), this);
    // Return belongs to the table's cells: no button presses itself on it.
    for (QPushButton* b : {enable_, disable_, refreshGroups_, cancel_, confirm_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* tables = new QHBoxLayout;
    tables->addWidget(channels_, 1);
    auto* groupSide = new QVBoxLayout;
    groupSide->addWidget(groups_, 1);
    groupSide->addWidget(refreshGroups_);
    tables->addLayout(groupSide);

    auto* row = new QHBoxLayout;
    row->addWidget(enable_);
    row->addWidget(disable_);
    row->addSpacing(20);
    row->addWidget(amount_);
    row->addStretch();
    row->addWidget(new QLabel(QStringLiteral("Output"), this));
    row->addWidget(outputPairs_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tables, 1);
    layout->addLayout(row);
    layout->addLayout(buttons);
    resize(1000, 600);

    // This must come after setModel(), which gives the view a new selection model; a connection
    // made to an earlier one would see none of the changes.
    connect(channels_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionToLogic(); });
    connect(outputPairs_, &QComboBox::currentIndexChanged, this, [this](int i) { logic_.selectOutput(i); });
    connect(enable_, &QPushButton::clicked, this, [this] { logic_.enableSelected(); });
    connect(disable_, &QPushButton::clicked, this, [this] { logic_.disableSelected(); });
    connect(refreshGroups_, &QPushButton::clicked, this, [this] { logic_.clicked(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { logic_.cancel(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { logic_.Dismiss(); });

    logic_.onChanged = [this] { refresh(); };
    // The window is closed before the logic reports the end to its delegate. The result is
    // Accepted on every path through here, so it does not tell whether the operator confirmed;
    // channelsChanged() does.
    logic_.onClose = [this] {
        QDialog::done(QDialog::Accepted);
        logic_.viewWillDisappear();
    };
}

// The logic object is only referenced and can outlive the window. Its callbacks capture this
// dialog, so they are cleared before they could reach a destroyed one.
SettingsDialog::~SettingsDialog()
{
    logic_.onChanged = nullptr;
    logic_.onClose = nullptr;
}

void SettingsDialog::appeared()
{
    // Runs first, so that the output list and selection read below are the ones prepared for this
    // showing.
    logic_.viewDidAppear();
    // Adding the first item to an empty box makes it current. Unblocked, that signal would call
    // selectOutput(0) and overwrite the logic's selection before it is read below. A selection of
    // -1 leaves the box blank.
    outputPairs_->blockSignals(true);
    outputPairs_->clear();
    for (const std::string& item : logic_.outputItems()) outputPairs_->addItem(QString::fromStdString(item));
    outputPairs_->setCurrentIndex(logic_.selectedOutput());
    outputPairs_->blockSignals(false);
    channels_->setFocus();
}

// Closing goes through the logic so that its delegate hears of it; the base class is used directly
// only when the logic already counts as closed.
void SettingsDialog::reject()
{
    // Escape and the window's close button act as Cancel.
    if (!logic_.isClosed())
        logic_.cancel();
    else
        QDialog::reject();
}

// Redraws both tables and the enabled count. The output box is filled in appeared() and is not
// touched here, nor is the table's selection.
void SettingsDialog::refresh()
{
    channelModel_->redraw();
    groupModel_->redraw();
    amount_->setText(QString::fromStdString(logic_.channelAmountText()));
    amount_->setStyleSheet(logic_.channelAmountRed() ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}

// Runs on every selection change, including those made by this class, so the logic already knows
// the new rows when a setCurrentIndex() call that changes the selection returns.
void SettingsDialog::selectionToLogic()
{
    std::vector<int> rows;
    for (const QModelIndex& i : channels_->selectionModel()->selectedRows()) rows.push_back(i.row());
    logic_.setSelectedRows(std::move(rows));
}

void SettingsDialog::channelEditEnded(int row, int column, bool returnPressed)
{
    // The call was queued when the edit was committed, and the dialog may have closed since then.
    if (logic_.isClosed()) return;
    logic_.textFieldCellDidChange(row, returnPressed);
    // Refers to the logic's own vector, which the selection change below replaces through
    // selectionToLogic(); it must not be read after that.
    const std::vector<int>& selected = logic_.selectedRows();
    // The table follows only if the logic has moved on. After Return in row 4 the logic selects
    // row 5 alone, and the table goes to row 5 in the same column. If the logic's selection is
    // anything else, the table's selection stays as it is.
    if (returnPressed && selected.size() == 1 && selected.front() == row + 1) {
        channels_->selectionModel()->setCurrentIndex(channelModel_->index(row + 1, column),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    channels_->setFocus();
}

void SettingsDialog::groupEditEnded()
{
    if (!logic_.isClosed()) logic_.groupTextFieldCellDidChange();
}

// Handles a plain left click on a check box or pop-up cell and returns true if it used the click.
// On false the table treats the event as usual.
bool SettingsDialog::clickInRow(QMouseEvent* event)
{
    const QModelIndex index = channels_->indexAt(event->position().toPoint());
    // Clicks with Ctrl or Shift are left to the table, so that they still extend or reduce the
    // selection.
    if (!index.isValid() || event->button() != Qt::LeftButton || event->modifiers() != Qt::NoModifier) return false;
    const int c = index.column();
    if (checkKey(c) == nullptr && !isPopUpColumn(c)) return false;
    // Inside the selection the selection stays; elsewhere the row becomes the selection,
    // as any click would make it.
    QItemSelectionModel* sel = channels_->selectionModel();
    if (!sel->isRowSelected(index.row(), QModelIndex()))
        sel->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        sel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // The selection has to be settled by now, because the action applies to the selected rows.
    // With rows 2 to 4 selected, a click in row 3 carries its new value to all three; a click in
    // row 7 first makes row 7 the selection and changes that one alone.
    if (checkKey(c) != nullptr) {
        const bool on = channelModel_->data(index, Qt::CheckStateRole).toInt() == Qt::Checked;
        channelModel_->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    } else {
        channels_->edit(index);
    }
    return true;
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == channels_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends the second press of a quick pair as a double click. Handling it like a press
        // makes two fast clicks switch a check box twice.
        case QEvent::MouseButtonDblClick:
            if (clickInRow(static_cast<QMouseEvent*>(event))) {
                // The table never saw this press, so the release that belongs to it is withheld as
                // well. The flag is cleared there, and later releases pass through.
                swallowRelease_ = true;
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (swallowRelease_) {
                swallowRelease_ = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
