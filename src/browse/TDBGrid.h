// TDBGrid: the record grid. Shows the data set of its data source as a table of records under
// a title row, beside an indicator column; custom-painted on QAbstractScrollArea.
// User-interface thread only.
#pragma once

#include <QAbstractScrollArea>

class TDBGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
};
