// TDBNavigator: the record navigator, a bar of ten buttons that run the record operations of
// the data set of its data source and are enabled by that data set's state and position. It
// raises no failure of its own and catches none: a failing operation leaves its click uncaught.
// User-interface thread only.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <bitset>
#include <memory>

class NavButton;
class NavDataLink;
class TDataSource;

enum TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh,
};
inline constexpr int kNavButtonCount = nbRefresh + 1;

// A set of buttons, indexed by TNavigateBtn.
using TNavButtonSet = std::bitset<kNavButtonCount>;

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  // The data source whose data set the bar works on; null unbinds. Not owned.
  void setDataSource(TDataSource* source);
  TDataSource* dataSource() const;

  // The tooltips, one line per button in button order; a missing line leaves its button
  // without a tooltip.
  void setHints(const QStringList& hints);
  QStringList hints() const { return hints_; }

  // Whether nbDelete asks the delete confirmation first (default true).
  void setConfirmDelete(bool confirm) { confirmDelete_ = confirm; }
  bool confirmDelete() const { return confirmDelete_; }

  // The buttons shown (default all ten); the shown buttons share the bar's width.
  void setVisibleButtons(TNavButtonSet buttons);
  TNavButtonSet visibleButtons() const { return visibleButtons_; }

  // Flat buttons draw their frame only under the pointer (default false: raised buttons).
  void setFlat(bool flat);
  bool flat() const { return flat_; }

  // Delays of the repeat of nbPrior and nbNext while held (default 400 ms, then 100 ms).
  void setRepeatDelays(int firstMs, int nextMs);

  // The widget of one button, for reading its state and geometry.
  QWidget* button(TNavigateBtn which) const;
  // The button that carries the keyboard mark.
  TNavigateBtn markedButton() const { return marked_; }

  // Runs the operation of `which` on the data set as a click does: nothing when there is no
  // data set or it is inactive; nbDelete asks first when confirmDelete() is on. A failure of
  // the operation propagates to the caller unchanged.
  void click(TNavigateBtn which);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  friend class NavDataLink;

  void layoutButtons();
  void setMark(TNavigateBtn which);
  bool showHint(const QPoint& pos, const QPoint& globalPos);
  // Applies the enabling rules to the buttons of `which`.
  void updateButtons(TNavButtonSet which);

  std::array<NavButton*, kNavButtonCount> buttons_{};
  std::unique_ptr<NavDataLink> link_;
  QStringList hints_;
  TNavButtonSet visibleButtons_;
  TNavigateBtn marked_ = nbFirst;
  bool confirmDelete_ = true;
  bool flat_ = false;
};
