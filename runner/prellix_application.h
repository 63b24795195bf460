#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(PrellixApplication, prellix_application, PRELLIX, APPLICATION, GtkApplication)

// A new, non-unique application object: every start is its own instance.
PrellixApplication* prellix_application_new();

G_END_DECLS
