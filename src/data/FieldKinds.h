// The field classes, one per kind of column, made by the data set at open. Internal to the
// data layer: other layers use TField only. User-interface thread only.
#pragma once

#include <memory>

#include "data/TField.h"
#include "engine/engine.h"

// The field for a result column, or null for a kind the data set does not show.
std::unique_ptr<TField> makeField(TDataSet* dataSet, const engine::ColumnDesc& column, int fieldNo);
