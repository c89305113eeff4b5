/* help.cpp --
 *    The user's browser for help pages and web addresses: looked up once,
 *    started with an argument vector so that no address reaches a shell.
 */
#include "lui/help.h"

#include <ctype.h>
#include <string.h>

#include <glib.h>
#include <gtkmm/messagedialog.h>

#include "log.h"
#include "lui/libDir.h"

namespace lui {

namespace {

/* The desktops' own browsers first, then the freedesktop opener. */
const char *const kHelpBrowsers[] = {"gnome-open", "khelpcenter", "konqueror", "xdg-open"};
const char *const kWebBrowsers[] = {"gnome-open", "konqueror", "xdg-open"};


/* An Error dialog on window (may be NULL) that deletes itself when
 * answered. */
void
ShowLaunchError(Gtk::Window *window, const std::string &address, const std::string &reason)
{
   Gtk::MessageDialog *dlg = new Gtk::MessageDialog(
      "Could not open " + address + " in a web browser: " + reason + ".", false,
      Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK);
   dlg->set_title("Error");
   if (window != NULL) {
      dlg->set_transient_for(*window);
      dlg->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
   }
   dlg->signal_response().connect([dlg](int) { delete dlg; });
   dlg->show();
}


bool
HasScheme(const std::string &address, const char *scheme)
{
   size_t n = strlen(scheme);
   if (address.size() < n) {
      return false;
   }
   for (size_t i = 0; i < n; i++) {
      if (tolower((unsigned char)address[i]) != scheme[i]) {
         return false;
      }
   }
   return true;
}


template <size_t N>
std::string
FindFirst(const char *const (&names)[N])
{
   for (const char *name : names) {
      gchar *path = g_find_program_in_path(name);
      if (path != NULL) {
         std::string found = path;
         g_free(path);
         return found;
      }
   }
   return "";
}


/* The browser of a mode, chosen at its first use. */
const std::string &
Browser(bool helpMode)
{
   static bool chosen[2] = {false, false};
   static std::string browser[2];
   int mode = helpMode ? 1 : 0;
   if (!chosen[mode]) {
      browser[mode] = helpMode ? FindFirst(kHelpBrowsers) : FindFirst(kWebBrowsers);
      chosen[mode] = true;
   }
   return browser[mode];
}

} // namespace


void
LaunchBrowser(Gtk::Window *window, const std::string &address, bool helpMode)
{
   if (!HasScheme(address, "file:") && !HasScheme(address, "http:") &&
       !HasScheme(address, "https:")) {
      Warning("lui::LaunchBrowser: not opening \"%s\": not a file, http or https address\n",
              address.c_str());
      return;
   }
   const std::string &browser = Browser(helpMode);
   if (browser.empty()) {
      Warning("lui::LaunchBrowser: no web browser found to open %s\n", address.c_str());
      ShowLaunchError(window, address, "no web browser was found");
      return;
   }
   gchar *argv[] = {const_cast<gchar *>(browser.c_str()), const_cast<gchar *>(address.c_str()),
                    NULL};
   GError *error = NULL;
   /* Not kept: GLib reaps the browser through a helper child. */
   if (!g_spawn_async(NULL, argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, &error)) {
      Warning("lui::LaunchBrowser: %s could not be started: %s\n", browser.c_str(),
              error != NULL ? error->message : "");
      ShowLaunchError(window, address,
                      browser + " could not be started (" +
                         (error != NULL ? error->message : "") + ")");
      g_clear_error(&error);
   }
}


void
ShowHelp(Gtk::Widget *widget, const std::string &helpPath, bool helpMode)
{
   Gtk::Window *window = NULL;
   if (widget != NULL) {
      window = dynamic_cast<Gtk::Window *>(widget->get_toplevel());
   }
   LaunchBrowser(window, "file:" + GetLibPath(helpPath), helpMode);
}

} // namespace lui
