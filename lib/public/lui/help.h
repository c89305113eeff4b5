/* help.h --
 *    Help pages and web addresses in the user's browser. The browser is
 *    looked up on PATH once per process and per mode; it is started with
 *    the address as its one argument (never through a shell), and only
 *    file:, http: and https: addresses are opened.
 */
#ifndef LUI_HELP_H
#define LUI_HELP_H

#include <string>

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace lui {

/* Opens address in the browser; helpMode prefers the desktop's help
 * browser. window may be NULL. An address of another scheme, or no
 * browser found, is logged and nothing opens; no browser, or one that
 * cannot be started, also shows an Error dialog on window. Returns at
 * once. */
void LaunchBrowser(Gtk::Window *window, const std::string &address, bool helpMode);

/* Opens "file:" + the library directory joined with helpPath, for the
 * widget's window (widget may be NULL). */
void ShowHelp(Gtk::Widget *widget, const std::string &helpPath, bool helpMode);

} // namespace lui

#endif
