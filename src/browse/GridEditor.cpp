// The record grid's cell editor and the grid's side of editing: opening and closing the editor,
// the typing rules, pending cell text and its writing, Enter, Escape, Insert and Ctrl+Delete.
#include "browse/GridEditor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

#include "browse/DeleteConfirmation.h"
#include "browse/GridLink.h"
#include "browse/TDBGrid.h"
#include "data/TDataSet.h"
#include "data/TField.h"
#include "forms/Colors.h"

// The editor is a child of the grid's viewport, so the cell rectangles that placeEditor gives it
// are in the same coordinates; it starts hidden until showEditor opens it.
GridEditor::GridEditor(TDBGrid* grid) : QLineEdit(grid->viewport()), grid_(grid) {
  setFrame(false);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setDragEnabled(false);
  setAcceptDrops(false);
  setTextMargins(1, 0, 0, 0);
  hide();
}

// These keys go to the grid's keyPressEvent instead of the line edit. Insert goes to the grid only
// without Shift or Ctrl, because Shift+Insert counts as a paste in changesText. Delete, Home and
// End go to the grid only with Ctrl, so the plain keys still edit the text.
bool GridEditor::isGridKey(const QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
      return true;
    case Qt::Key_Insert:
      return !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
      return ctrl;
    default:
      return false;
  }
}

bool GridEditor::changesText(const QKeyEvent* e) {
  return e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete ||
         e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) ||
         (e->key() == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier));
}

void GridEditor::keyPressEvent(QKeyEvent* e) {
  if (isGridKey(e)) {
    grid_->keyPressEvent(e);
    return;
  }
  const QString text = e->text();
  // A key counts as typed when its first character is printable (code 32 or above) and it comes
  // without Ctrl or Alt. The field's valid characters are checked before the editing permission,
  // so a refused character beeps whether or not editing is allowed.
  const bool typed = !text.isEmpty() && text.at(0).unicode() >= 32 &&
                     !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (typed) {
    if (!grid_->acceptsCharacter(text)) {
      e->accept();
      grid_->beep();
      return;
    }
    if (!grid_->beginTyping()) {
      e->accept();  // editing is not permitted: dropped without a sound
      return;
    }
  } else if (changesText(e) && !grid_->beginTyping()) {
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void GridEditor::inputMethodEvent(QInputMethodEvent* e) {
  // Composed text is typing too: it follows the same rules as a typed character.
  if (!e->commitString().isEmpty() &&
      (!grid_->acceptsCharacter(e->commitString()) || !grid_->beginTyping())) {
    e->accept();
    return;
  }
  QLineEdit::inputMethodEvent(e);
}

void GridEditor::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  grid_->focusLeft(e->reason());
}

void GridEditor::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  // popup returns at once, so the menu is freed when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Cut, paste and delete change the text: they follow the editing permission.
  for (QAction* action : menu->actions()) {
    const QString name = action->objectName();
    void (QLineEdit::*change)() = nullptr;
    if (name == QLatin1String("edit-cut")) change = &QLineEdit::cut;
    if (name == QLatin1String("edit-paste")) change = &QLineEdit::paste;
    if (name == QLatin1String("edit-delete")) change = &QLineEdit::del;
    if (!change) continue;
    action->disconnect();
    connect(action, &QAction::triggered, this, [this, change] {
      if (grid_->beginTyping()) (this->*change)();
    });
  }
  menu->popup(e->globalPos());
}

// --- The grid's side ---

QLineEdit* TDBGrid::inplaceEditor() const {
  return editor_;
}

bool TDBGrid::editorOpen() const {
  return editor_ && editorOpen_;
}

bool TDBGrid::hasPendingText() const {
  return pending_;
}

// The grid counts as focused when it or any of its children, such as the open editor, holds the
// application focus.
bool TDBGrid::gridHasFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus && (focus == this || isAncestorOf(focus));
}

// With no selected field every character passes. Otherwise every code point must pass the field's
// isValidChar, so a composed string is refused whole if any one character fails.
bool TDBGrid::acceptsCharacter(const QString& text) const {
  const TField* field = selectedField();
  if (!field) return true;
  for (char32_t c : text.toUcs4())
    if (!field->isValidChar(c)) return false;
  return true;
}

bool TDBGrid::canEditCell() const {
  const TField* field = selectedField();
  return !readOnly_ && options_.testFlag(dgEditing) && isActive() && field && field->canModify() &&
         field->hasTextForm();
}

// The first change puts the record into edit through the link and marks the text pending. Later
// changes skip the link while the text stays pending. On false the caller drops the key, so the
// text is unchanged.
bool TDBGrid::beginTyping() {
  if (!canEditCell()) return false;
  if (pending_) return true;
  // Edit (or an insert into an empty result); a refused lock throws and leaves browse.
  if (!link_->edit()) return false;
  pending_ = true;
  return true;
}

void TDBGrid::showEditor(bool selectAll) {
  TField* field = selectedField();
  if (!isActive() || !field || !field->hasTextForm()) return;
  if (!editor_) editor_ = new GridEditor(this);
  // Font, colours, maximum length and text are set only on opening. On an editor that is already
  // open, the call only places it again and resets the selection.
  if (!editorOpen_) {
    editor_->setFont(font());
    QPalette pal = editor_->palette();
    pal.setColor(QPalette::Text, fontColor_);
    pal.setColor(QPalette::Base, clWindow);
    editor_->setPalette(pal);
    // A string field with a positive size limits the text to that size; any other field allows
    // 32767 characters.
    editor_->setMaxLength(field->dataType() == ftString && field->size() > 0 ? field->size()
                                                                             : 32767);
    // Pending text is kept, so reopening after hideEditor shows what was typed.
    if (!pending_) editor_->setText(QString::fromStdString(field->editText()));
    editorOpen_ = true;
  }
  placeEditor();
  // Select-all lets the next character replace the whole text (Enter, a typed key, a click on the
  // current cell); otherwise the caret goes to the end (F2).
  if (selectAll) {
    editor_->selectAll();
  } else {
    editor_->deselect();
    editor_->end(false);
  }
  editor_->setFocus(Qt::OtherFocusReason);
}

void TDBGrid::hideEditor() {
  if (!editorOpen()) return;
  editorOpen_ = false;
  const bool hadFocus = editor_->hasFocus();
  editor_->hide();
  // Focus returns to the grid only if the editor had it, so hiding does not pull the focus back
  // from elsewhere.
  if (hadFocus) setFocus(Qt::OtherFocusReason);
}

void TDBGrid::placeEditor() {
  if (!editorOpen()) return;
  const QRect cell = geo_.cellRect(col_, row_);
  // A cell scrolled off to the left has an empty rectangle. The editor is hidden but stays open
  // and shows again when placed on a visible cell.
  if (cell.isEmpty()) {
    editor_->hide();
    return;
  }
  editor_->setGeometry(cell);
  editor_->show();
}

void TDBGrid::reloadEditor(bool onlyWhenDiffers) {
  if (!editorOpen() || pending_) return;
  const TField* field = selectedField();
  if (!field) return hideEditor();
  const QString text = QString::fromStdString(field->editText());
  // This keeps the caret and selection when the field already shows the same text; pending text is
  // never overwritten.
  if (onlyWhenDiffers && text == editor_->text()) return;
  editor_->setText(text);
  editor_->selectAll();
}

void TDBGrid::writePendingText() {
  if (!pending_ || !editor_) return;
  TField* field = selectedField();
  if (!field) {
    pending_ = false;
    return;
  }
  // A refusal throws with the field's message; the text stays pending in the open editor.
  field->setText(editor_->text().toStdString());
  // This runs only when setText returned, so a refusal leaves pending_ set.
  pending_ = false;
  // After a write, the editor shows the field's own edit text only if it differs from what was
  // typed.
  reloadEditor(true);
}

void TDBGrid::dropPendingText() {
  // Only the text is dropped; the record keeps its edit state until a later Escape cancels it.
  pending_ = false;
  if (editor_ && selectedField())
    editor_->setText(QString::fromStdString(selectedField()->editText()));
}

bool TDBGrid::handleEditingKey(QKeyEvent* e) {
  TDataSet* ds = link_->dataSet();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter toggles: with the editor open it writes and closes, otherwise it opens the editor
      // with the text selected.
      if (editorOpen()) {
        writePendingText();
        hideEditor();
      } else {
        showEditor(true);
      }
      return true;
    case Qt::Key_F2:
      showEditor(false);
      return true;
    case Qt::Key_Escape:
      // The first Escape drops pending text; an Escape with nothing pending cancels the record.
      if (pending_)
        dropPendingText();
      else
        ds->Cancel();
      hideEditor();
      return true;
    case Qt::Key_Insert:
      // Insert with a modifier returns false and is left to the grid's keyPressEvent.
      if (e->modifiers() != Qt::NoModifier) return false;
      if (!readOnly_ && options_.testFlag(dgEditing) && ds->canModify()) {
        // Pending text is written before the insert so that text typed into the current record is
        // kept.
        writePendingText();
        hideEditor();
        ds->Insert();
      }
      return true;
    case Qt::Key_Delete:
      if (!ctrl) return false;
      if (!readOnly_ && options_.testFlag(dgEditing) && !ds->isEmpty() && ds->canModify() &&
          (!options_.testFlag(dgConfirmDelete) || DeleteConfirmation::ask())) {
        // The record goes: its pending text goes with it.
        dropPendingText();
        hideEditor();
        ds->Delete();
      }
      return true;
    default:
      break;
  }
  const QString text = e->text();
  const bool typed =
      !text.isEmpty() && text.at(0).unicode() >= 32 && !ctrl && !(e->modifiers() & Qt::AltModifier);
  // A typed key or Backspace on a closed editor opens it with everything selected and passes the
  // key in, so the first character replaces the cell's text. Cells without a text form swallow the
  // key.
  if (typed || e->key() == Qt::Key_Backspace) {
    if (!selectedField() || !selectedField()->hasTextForm()) return true;  // silently ignored
    if (!editorOpen()) showEditor(true);
    if (editorOpen()) editor_->typeKey(e);
    return true;
  }
  return false;
}
