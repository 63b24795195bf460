/*
 * Shows a PDF through the Evince libraries in a GTK widget that is handed out before the file is
 * loaded. The PdfView constructor builds an insensitive button bar above a spinner and queues a
 * load job, whose finished signal leads to loaded(); that replaces the spinner with the pages or
 * an error message. The model and the document widget exist only after a successful load, and the
 * button actions use them unchecked, so the bar must stay insensitive until then. Each PdfView is
 * attached to its root widget and freed with it.
 */
#include <evince-document.h>
#include <evince-view.h>

#include <memory>

#include "async/glib_handles.h"
#include "plugins/native_plugins.h"

namespace prellix::host {

namespace {

// One document view: a small bar (previous, page, next, zoom out, zoom in,
// fit width) above the pages. Owned by its widget.
class PdfView {
 public:
  PdfView(const std::string& path, PluginRegistry& registry) : registry_(registry) {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(root_), "pdf-viewer");

    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_margin_start(bar_, 8);
    gtk_widget_set_margin_end(bar_, 8);
    gtk_widget_set_margin_top(bar_, 4);
    gtk_widget_set_margin_bottom(bar_, 4);
    addButton("pdf-previous", "go-previous-symbolic", "Previous page", Edge::start,
              [](PdfView& v) { ev_view_previous_page(v.view()); });
    pageLabel_ = gtk_label_new("");
    gtk_widget_set_name(pageLabel_, "pdf-page");
    gtk_box_pack_start(GTK_BOX(bar_), pageLabel_, FALSE, FALSE, 4);
    addButton("pdf-next", "go-next-symbolic", "Next page", Edge::start,
              [](PdfView& v) { ev_view_next_page(v.view()); });
    // Packed from the end: fit width rightmost, zoom out leftmost.
    addButton("pdf-fit-width", "zoom-fit-best-symbolic", "Fit width", Edge::end,
              [](PdfView& v) { ev_document_model_set_sizing_mode(v.model_.get(), EV_SIZING_FIT_WIDTH); });
    addButton("pdf-zoom-in", "zoom-in-symbolic", "Zoom in", Edge::end, [](PdfView& v) { zoom(v, true); });
    addButton("pdf-zoom-out", "zoom-out-symbolic", "Zoom out", Edge::end, [](PdfView& v) { zoom(v, false); });
    gtk_widget_set_sensitive(bar_, FALSE);
    gtk_box_pack_start(GTK_BOX(root_), bar_, FALSE, FALSE, 0);

    stack_ = gtk_stack_new();
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_stack_add_named(GTK_STACK(stack_), spinner, "loading");
    gtk_box_pack_start(GTK_BOX(root_), stack_, TRUE, TRUE, 0);
    // The stack shows its first visible child, the spinner, until loaded() names another.
    gtk_widget_show_all(root_);

    // Gives null for a relative path, so path has to be absolute.
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    job_.reset(ev_job_load_new(uri ? uri : ""));
    // Connected before the job is queued, so that its end cannot be missed.
    g_signal_connect(job_.get(), "finished",
                     G_CALLBACK(+[](EvJob* job, gpointer self) { static_cast<PdfView*>(self)->loaded(job); }),
                     this);
    ev_job_scheduler_push_job(job_.get(), EV_JOB_PRIORITY_NONE);
  }

  // Runs while the root widget is being finalised, so it must not touch the widgets. The model and
  // a running job can be referenced elsewhere and live on; their handlers hold a bare pointer to
  // this object and have to go.
  ~PdfView() {
    if (model_) g_signal_handlers_disconnect_by_data(model_.get(), this);
    if (job_) {
      // Disconnected before the cancel, so that nothing it sets off can reach loaded().
      g_signal_handlers_disconnect_by_data(job_.get(), this);
      ev_job_cancel(job_.get());
    }
  }

  PdfView(const PdfView&) = delete;
  PdfView& operator=(const PdfView&) = delete;

  GtkWidget* widget() const { return root_; }

 private:
  EvView* view() const { return EV_VIEW(view_); }

  static void zoom(PdfView& v, bool in) {
    // Fit width derives the scale from the space available, which would undo a zoom step, so the
    // mode is set free first. This happens even when the zoom limit then rules out the step.
    ev_document_model_set_sizing_mode(v.model_.get(), EV_SIZING_FREE);
    if (in ? ev_view_can_zoom_in(v.view()) : ev_view_can_zoom_out(v.view())) {
      in ? ev_view_zoom_in(v.view()) : ev_view_zoom_out(v.view());
    }
  }

  enum class Edge { start, end };

  // Keeps the action on the button as a plain function pointer, so only a lambda without captures
  // can be passed; the PdfView arrives as the signal's user data instead.
  void addButton(const char* name, const char* icon, const char* tooltip, Edge edge,
                 void (*action)(PdfView&)) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(button, tooltip);
    g_object_set_data(G_OBJECT(button), "pdf-action", reinterpret_cast<gpointer>(action));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                       auto act =
                           reinterpret_cast<void (*)(PdfView&)>(g_object_get_data(G_OBJECT(b), "pdf-action"));
                       act(*static_cast<PdfView*>(self));
                     }),
                     this);
    if (edge == Edge::end) {
      gtk_box_pack_end(GTK_BOX(bar_), button, FALSE, FALSE, 0);
    } else {
      gtk_box_pack_start(GTK_BOX(bar_), button, FALSE, FALSE, 0);
    }
  }

  void loaded(EvJob* job) {
    if (ev_job_is_failed(job)) {
      GtkWidget* label = gtk_label_new(job->error ? job->error->message : "Cannot open this document");
      gtk_widget_set_name(label, "pdf-error");
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_stack_add_named(GTK_STACK(stack_), label, "error");
      // A stack switches only to a child that is itself visible, so the label is shown before it
      // is named. The scroller below needs the same.
      gtk_widget_show(label);
      gtk_stack_set_visible_child_name(GTK_STACK(stack_), "error");
    } else {
      // The model holds its own reference to the document, which therefore outlives the job
      // dropped at the end.
      model_.reset(ev_document_model_new_with_document(job->document));
      ev_document_model_set_sizing_mode(model_.get(), EV_SIZING_FIT_WIDTH);
      ev_document_model_set_continuous(model_.get(), TRUE);
      // Keeps the label right however the page changes, by button, scrolling or a link inside the
      // document.
      g_signal_connect(model_.get(), "page-changed",
                       G_CALLBACK(+[](EvDocumentModel*, int, int, gpointer self) {
                         static_cast<PdfView*>(self)->showPage();
                       }),
                       this);
      // Must be set before view() is used, which casts this field.
      view_ = ev_view_new();
      gtk_widget_set_name(view_, "pdf-document");
      ev_view_set_model(view(), model_.get());
      g_signal_connect(view_, "external-link", G_CALLBACK(+[](EvView*, EvLinkAction* action, gpointer self) {
                         static_cast<PdfView*>(self)->openLink(action);
                       }),
                       this);
      GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_container_add(GTK_CONTAINER(scroller), view_);
      gtk_stack_add_named(GTK_STACK(stack_), scroller, "document");
      gtk_widget_show_all(scroller);
      gtk_stack_set_visible_child_name(GTK_STACK(stack_), "document");
      gtk_widget_set_sensitive(bar_, TRUE);
      // Fills the label for the opening page; later pages reach it through the signal.
      showPage();
    }
    // Comes last because both branches read from the job. Clearing job_ also tells the destructor
    // that nothing is left to cancel.
    g_signal_handlers_disconnect_by_data(job_.get(), this);
    job_.reset();
  }

  void showPage() {
    const int pages = ev_document_get_n_pages(ev_document_model_get_document(model_.get()));
    // The model counts pages from 0, so page 0 of 12 reads "1 / 12".
    const std::string text =
        std::to_string(ev_document_model_get_page(model_.get()) + 1) + " / " + std::to_string(pages);
    gtk_label_set_text(GTK_LABEL(pageLabel_), text.c_str());
  }

  // Links into the document itself are followed by the view; web addresses go
  // to the desktop through the link opener.
  void openLink(EvLinkAction* action) {
    if (ev_link_action_get_action_type(action) != EV_LINK_ACTION_TYPE_EXTERNAL_URI) return;
    // Looked up on each click rather than in the constructor, so the link opener may be registered
    // after this plug-in, as registerPlugins does. Without one the click does nothing.
    auto* opener = static_cast<LinkOpener*>(registry_.plugin(LinkOpener::kName));
    std::string error;
    if (opener && !opener->open(ev_link_action_get_uri(action), error))
      g_printerr("Cannot open link %s: %s\n", ev_link_action_get_uri(action), error.c_str());
  }

  PluginRegistry& registry_;
  GtkWidget* root_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* pageLabel_ = nullptr;
  GtkWidget* stack_ = nullptr;
  GtkWidget* view_ = nullptr;
  // Set only while the document is loading.
  GObjectPtr<EvJob> job_;
  GObjectPtr<EvDocumentModel> model_;
};

class PdfViewerPlugin : public PdfViewer {
 public:
  explicit PdfViewerPlugin(PluginRegistry& registry) : registry_(registry) {}

  GtkWidget* createView(const std::string& path) override {
    auto view = std::make_unique<PdfView>(path, registry_);
    GtkWidget* widget = view->widget();
    // The widget takes over the PdfView here; the caller gets a floating widget and has nothing
    // else to free.
    g_object_set_data_full(G_OBJECT(widget), "prellix-pdf-view", view.release(),
                           [](gpointer v) { std::unique_ptr<PdfView> owned(static_cast<PdfView*>(v)); });
    return widget;
  }

 private:
  PluginRegistry& registry_;
};

}  // namespace

void registerPdfViewerPlugin(PluginRegistrar& registrar) {
  // Finds the document back-ends; needed once per process before any document opens.
  ev_init();
  // The plug-in can keep a plain reference to the registry because the registry owns it and so
  // outlives it.
  registrar.publish(std::make_unique<PdfViewerPlugin>(registrar.registry()));
}

}  // namespace prellix::host
