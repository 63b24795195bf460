#!/usr/bin/python3
"""A stand-in for a desktop file manager: a small window whose one button can be
dragged, offering the files named on the command line as text/uri-list.
Prints "ready x y" (the button's centre on the screen) once it is shown."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
window = Gtk.Window(title="Desktop files")
window.move(0, 0)
window.set_default_size(160, 80)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()


def on_get(widget, context, data, info, time):
    data.set_uris(uris)


button.connect("drag-data-get", on_get)
window.add(button)
window.connect("destroy", Gtk.main_quit)


def report():
    x, y = button.get_window().get_root_coords(0, 0)
    alloc = button.get_allocation()
    print(f"ready {x + alloc.x + alloc.width // 2} {y + alloc.y + alloc.height // 2}", flush=True)
    return False


window.show_all()
GLib.timeout_add(300, report)
Gtk.main()
