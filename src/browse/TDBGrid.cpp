#include "browse/TDBGrid.h"

TDBGrid::TDBGrid(QWidget* parent) : QAbstractScrollArea(parent) {}
