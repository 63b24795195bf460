#include "features/explorer/widgets/text_preview_view.h"

#include <gtksourceview/gtksource.h>

#include "async/glib_handles.h"

namespace prellix {

namespace {

// The first slice is what the first screen shows; the rest goes in on idle turns so that a large file
// never holds the window up for long.
constexpr std::size_t kFirstSlice = 64 * 1024;
constexpr std::size_t kSlice = 128 * 1024;

// Where a slice of text starting at from may end: after a line break near the wanted length, or at a
// character boundary when the line is longer than a slice.
std::size_t sliceEnd(const std::string& text, std::size_t from, std::size_t length) {
  if (text.size() - from <= length) return text.size();
  std::size_t end = text.rfind('\n', from + length);
  if (end != std::string::npos && end >= from) return end + 1;
  end = from + length;
  while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

TextPreviewView::TextPreviewView(const std::string& fileName, TextPreview preview)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), content_(std::move(preview.text)), total_(content_.size()) {
  set_name("preview-text");
  if (preview.truncated) {
    notice_.set_name("preview-text-notice");
    notice_.set_text(truncationNotice(kTextPreviewLimit, preview.fileSize));
    notice_.set_xalign(0);
    notice_.set_margin_start(16);
    notice_.set_margin_top(8);
    notice_.get_style_context()->add_class("fg-warning");
    pack_start(notice_, false, false);
  }

  GtkSourceLanguageManager* languages = gtk_source_language_manager_get_default();
  GtkSourceLanguage* language =
      gtk_source_language_manager_guess_language(languages, fileName.c_str(), nullptr);
  // The view keeps the buffer; buffer_ borrows it from the view.
  GObjectPtr<GtkSourceBuffer> buffer(gtk_source_buffer_new(nullptr));
  if (language) gtk_source_buffer_set_language(buffer.get(), language);
  gtk_source_buffer_set_highlight_matching_brackets(buffer.get(), FALSE);
  buffer_ = GTK_TEXT_BUFFER(buffer.get());
  view_ = gtk_source_view_new_with_buffer(buffer.get());
  gtk_widget_set_name(view_, "preview-source");
  gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(view_), TRUE);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view_), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view_), TRUE);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view_), 16);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view_), 16);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view_), 16);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view_), 16);
  gtk_style_context_add_class(gtk_widget_get_style_context(view_), "preview-source");

  scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroller_.gobj()), view_);
  gtk_widget_show(view_);
  pack_start(scroller_, true, true);
  show_all_children();

  insertSlice();
  if (!complete()) filling_ = Glib::signal_idle().connect([this] { return insertSlice(); });
}

TextPreviewView::~TextPreviewView() {
  filling_.disconnect();
}

bool TextPreviewView::insertSlice() {
  const std::size_t end = sliceEnd(content_, inserted_, inserted_ == 0 ? kFirstSlice : kSlice);
  GtkTextIter at;
  gtk_text_buffer_get_end_iter(buffer_, &at);
  gtk_text_buffer_insert(buffer_, &at, content_.data() + inserted_, static_cast<int>(end - inserted_));
  inserted_ = end;
  if (!complete()) return true;
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer_, &start);
  gtk_text_buffer_place_cursor(buffer_, &start);
  // The buffer holds the text now; a second copy of up to 8 MiB is not kept.
  std::string().swap(content_);
  return false;
}

std::string TextPreviewView::text() const {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  g_autofree char* text = gtk_text_buffer_get_text(buffer_, &start, &end, FALSE);
  return text;
}

std::string TextPreviewView::languageId() const {
  GtkSourceLanguage* language = gtk_source_buffer_get_language(GTK_SOURCE_BUFFER(buffer_));
  return language ? gtk_source_language_get_id(language) : "";
}

}  // namespace prellix
