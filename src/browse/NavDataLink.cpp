// The navigator's data link. Which buttons a notice re-enables follows what the notice can
// change: activity touches all ten, a move or new records the position buttons and nbDelete,
// the start or end of editing the editing buttons.
#include "browse/NavDataLink.h"

namespace {

TNavButtonSet buttons(std::initializer_list<TNavigateBtn> list) {
  TNavButtonSet set;
  for (TNavigateBtn b : list) set.set(b);
  return set;
}

const TNavButtonSet kAllButtons = TNavButtonSet().set();
const TNavButtonSet kMoveButtons = buttons({nbFirst, nbPrior, nbNext, nbLast, nbDelete});
const TNavButtonSet kEditButtons = buttons({nbInsert, nbEdit, nbPost, nbCancel, nbRefresh});

}  // namespace

NavDataLink::Snapshot NavDataLink::snapshot() const {
  Snapshot s;
  TDataSet* set = dataSet();
  if (!active() || !set) return s;
  s.active = true;
  s.editing = editing();
  s.bof = set->bof();
  s.eof = set->eof();
  s.canModify = set->canModify();
  return s;
}

void NavDataLink::run(TNavigateBtn which) {
  TDataSet* set = dataSet();
  switch (which) {
    case nbFirst:
      set->First();
      break;
    case nbPrior:
      set->Prior();
      break;
    case nbNext:
      set->Next();
      break;
    case nbLast:
      set->Last();
      break;
    case nbInsert:
      set->Insert();
      break;
    case nbDelete:
      set->Delete();
      break;
    case nbEdit:
      set->Edit();
      break;
    case nbPost:
      set->Post();
      break;
    case nbCancel:
      set->Cancel();
      break;
    case nbRefresh:
      set->Refresh();
      break;
  }
}

void NavDataLink::activeChanged() {
  navigator_->updateButtons(kAllButtons);
}
void NavDataLink::editingChanged() {
  navigator_->updateButtons(kEditButtons);
}
void NavDataLink::dataSetChanged() {
  navigator_->updateButtons(kMoveButtons);
}
void NavDataLink::dataSetScrolled(int) {
  navigator_->updateButtons(kMoveButtons);
}
void NavDataLink::layoutChanged() {
  navigator_->updateButtons(kMoveButtons);
}
