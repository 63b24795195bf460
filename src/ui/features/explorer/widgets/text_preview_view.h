#pragma once

#include <gtkmm.h>

#include <string>

#include "features/explorer/preview/text_preview.h"

namespace prellix {

// Read-only, selectable, monospace text with line numbers and highlighting chosen by the file's name,
// and a notice above it when only the beginning of the file is shown.
class TextPreviewView : public Gtk::Box {
 public:
  TextPreviewView(const std::string& fileName, TextPreview preview);
  ~TextPreviewView() override;
  TextPreviewView(const TextPreviewView&) = delete;
  TextPreviewView& operator=(const TextPreviewView&) = delete;

  // The whole text once every slice is in the buffer.
  std::string text() const;
  bool complete() const { return inserted_ >= total_; }
  // The highlighting language's id, "" for plain text.
  std::string languageId() const;

 private:
  bool insertSlice();

  std::string content_;
  std::size_t total_ = 0;
  std::size_t inserted_ = 0;
  Gtk::Label notice_;
  Gtk::ScrolledWindow scroller_;
  GtkWidget* view_ = nullptr;  // owned by scroller_
  GtkTextBuffer* buffer_ = nullptr;
  sigc::connection filling_;
};

}  // namespace prellix
