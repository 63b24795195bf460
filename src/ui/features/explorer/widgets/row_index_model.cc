/*
 * Implements a GTK tree model as a plain GObject whose rows carry nothing but their own index. An
 * iterator keeps that index in user_data, so stepping, finding a path and reading the value are
 * arithmetic on one number, and point() does the range check wherever an iterator is set. The C++
 * class at the end creates the object, gives it its first row count, and can later only raise that
 * count through growTo, which signals each new row to the views.
 */
#include "features/explorer/widgets/row_index_model.h"

namespace {

struct PrellixRowIndexModel {
  GObject parent;
  gint rows;
  gint stamp;
};

struct PrellixRowIndexModelClass {
  GObjectClass parent;
};

void prellix_row_index_model_tree_model_init(GtkTreeModelIface* iface);

G_DEFINE_TYPE_WITH_CODE(PrellixRowIndexModel, prellix_row_index_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, prellix_row_index_model_tree_model_init))

PrellixRowIndexModel* self(GtkTreeModel* model) {
  return reinterpret_cast<PrellixRowIndexModel*>(model);
}

// Sets iter to row index, or clears its stamp and returns false outside 0 to rows - 1. With 3
// rows, stepping on from row 2 asks for 3 and stepping back from row 0 asks for -1, so both walks
// end here; an empty model refuses index 0 too.
bool point(GtkTreeModel* model, GtkTreeIter* iter, gint index) {
  auto* m = self(model);
  if (index < 0 || index >= m->rows) {
    iter->stamp = 0;
    return false;
  }
  iter->stamp = m->stamp;
  iter->user_data = GINT_TO_POINTER(index);
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
  return true;
}

GtkTreeModelFlags getFlags(GtkTreeModel*) {
  // Iterators may persist because they hold only an index, and rows are never removed or
  // reordered.
  return GtkTreeModelFlags(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}
gint getNColumns(GtkTreeModel*) {
  return 1;
}
GType getColumnType(GtkTreeModel*, gint) {
  return G_TYPE_INT;
}
gboolean getIter(GtkTreeModel* model, GtkTreeIter* iter, GtkTreePath* path) {
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  return point(model, iter, gtk_tree_path_get_indices(path)[0]);
}
GtkTreePath* getPath(GtkTreeModel*, GtkTreeIter* iter) {
  return gtk_tree_path_new_from_indices(GPOINTER_TO_INT(iter->user_data), -1);
}
void getValue(GtkTreeModel*, GtkTreeIter* iter, gint, GValue* value) {
  g_value_init(value, G_TYPE_INT);
  g_value_set_int(value, GPOINTER_TO_INT(iter->user_data));
}
gboolean iterNext(GtkTreeModel* model, GtkTreeIter* iter) {
  return point(model, iter, GPOINTER_TO_INT(iter->user_data) + 1);
}
gboolean iterPrevious(GtkTreeModel* model, GtkTreeIter* iter) {
  return point(model, iter, GPOINTER_TO_INT(iter->user_data) - 1);
}
gboolean iterChildren(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent) {
  if (parent) return FALSE;
  return point(model, iter, 0);
}
gboolean iterHasChild(GtkTreeModel*, GtkTreeIter*) {
  return FALSE;
}
gint iterNChildren(GtkTreeModel* model, GtkTreeIter* iter) {
  // A null iter asks about the root, whose children are the rows.
  return iter ? 0 : self(model)->rows;
}
gboolean iterNthChild(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n) {
  if (parent) return FALSE;
  return point(model, iter, n);
}
gboolean iterParent(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*) {
  return FALSE;
}

void prellix_row_index_model_tree_model_init(GtkTreeModelIface* iface) {
  iface->get_flags = getFlags;
  iface->get_n_columns = getNColumns;
  iface->get_column_type = getColumnType;
  iface->get_iter = getIter;
  iface->get_path = getPath;
  iface->get_value = getValue;
  iface->iter_next = iterNext;
  iface->iter_previous = iterPrevious;
  iface->iter_children = iterChildren;
  iface->iter_has_child = iterHasChild;
  iface->iter_n_children = iterNChildren;
  iface->iter_nth_child = iterNthChild;
  iface->iter_parent = iterParent;
}

void prellix_row_index_model_class_init(PrellixRowIndexModelClass*) {}

void prellix_row_index_model_init(PrellixRowIndexModel* model) {
  static gint stamps = 0;
  model->rows = 0;
  // The counter is shared by all models, so each gets its own stamp; the first is 1, which leaves
  // 0 to mark an invalid iterator.
  model->stamp = ++stamps;
}

}  // namespace

namespace prellix {

RowIndexModel::RowIndexModel(int rows)
    : model_(GTK_TREE_MODEL(g_object_new(prellix_row_index_model_get_type(), nullptr))) {
  self(model_.get())->rows = rows;
}

RowIndexModel::~RowIndexModel() = default;

int RowIndexModel::rows() const {
  return self(model_.get())->rows;
}

// A target at or below the present count does nothing. From 3 rows, growTo(5) announces rows 3 and
// 4.
void RowIndexModel::growTo(int rows) {
  auto* m = self(model_.get());
  GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
  while (m->rows < rows) {
    GtkTreeIter iter;
    // The count rises before the signal: point() would refuse the index otherwise, and a view may
    // query the new row while handling the signal.
    const int index = m->rows++;
    point(model_.get(), &iter, index);
    gtk_tree_path_get_indices(path)[0] = index;
    gtk_tree_model_row_inserted(model_.get(), path, &iter);
  }
  gtk_tree_path_free(path);
}

}  // namespace prellix
