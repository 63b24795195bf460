#pragma once

#include <gtk/gtk.h>

#include "async/glib_handles.h"

namespace prellix {

// A flat GtkTreeModel that holds nothing but its number of rows: row i's only
// column is the integer i. A list view over it draws each visible row from
// the caller's own shared listing by that index, so showing a folder of
// 100,000 entries copies none of them. A new listing gets a new model.
class RowIndexModel {
 public:
  explicit RowIndexModel(int rows);
  ~RowIndexModel();
  RowIndexModel(const RowIndexModel&) = delete;
  RowIndexModel& operator=(const RowIndexModel&) = delete;

  GtkTreeModel* model() const { return model_.get(); }
  int rows() const;
  // Appends rows up to `rows`, announcing each to the views.
  void growTo(int rows);

  // The row an iterator of such a model points at.
  static int indexOf(const GtkTreeIter* iter) { return GPOINTER_TO_INT(iter->user_data); }

 private:
  GObjectPtr<GtkTreeModel> model_;
};

}  // namespace prellix
