#pragma once
// Keyboard and mouse input for the channel I/O table's window, sent as a user's would be:
// keys go to the widget with the keyboard focus, clicks to the channel table's viewport.

#include "dialogs/ui/SettingsDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>

namespace tableinput {

inline void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    if (w == nullptr) return;
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods, text);
    QApplication::sendEvent(w, &release);
}

// Types into whatever has the keyboard focus.
inline void type(const QString& text)
{
    for (QChar c : text) key(QApplication::focusWidget(), 0, Qt::NoModifier, QString(c));
}

// Return and Escape end an edit; the commit and the checks after it come from the event
// loop, one pass after the other.
inline void pressKey(int k)
{
    key(QApplication::focusWidget(), k);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A left click in a cell of the channel table.
inline void clickCell(SettingsDialog& dialog, int row, int column, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTableView* table = dialog.channelTable();
    const QPoint at = table->visualRect(table->model()->index(row, column)).center();
    QWidget* vp = table->viewport();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, QPointF(at), vp->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
        QApplication::sendEvent(vp, &e);
    }
    QApplication::processEvents();
}

// Starts editing a text cell of `table` as a double click does; the editor has the keyboard
// focus and its text selected, so typing replaces it. Null when no editor took the focus.
inline QLineEdit* editCell(QTableView* table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    table->setCurrentIndex(index);
    table->edit(index);
    QApplication::processEvents();
    auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (line != nullptr) line->selectAll();
    return line;
}

// Types `text` into a cell and ends the edit with Return.
inline bool enterText(QTableView* table, int row, int column, const QString& text)
{
    if (editCell(table, row, column) == nullptr) return false;
    type(text);
    pressKey(Qt::Key_Return);
    return true;
}

}  // namespace tableinput
