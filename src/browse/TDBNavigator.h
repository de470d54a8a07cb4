// TDBNavigator: the record navigator, a bar of ten buttons that run the record operations of
// the data set of its data source. User-interface thread only.
#pragma once

#include <QWidget>

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
};
