#pragma once

// Lets a request to close a window (a window manager's close button, a
// desktop session ending) through while a popup of the application holds a
// grab. GTK drops such a request whenever another window's grab is in force:
// right for a modal dialog, which still keeps its window open, but a file
// list's type-ahead field or a menu would leave a close button that does
// nothing. The popup is dismissed first, then the request goes its usual way.
// Call once GTK is initialised; it takes over GDK's event handler.
void letPopupsYieldToCloseRequests();
