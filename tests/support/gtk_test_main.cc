#include <gtest/gtest.h>
#include <gtkmm.h>

#include <clocale>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  // gtk_init takes the environment's locale; the tests compare fixed texts.
  std::setlocale(LC_ALL, "C.UTF-8");
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
