/* logging.h --
 *    GLib's and the toolkit's messages in the program log, and the
 *    clean-up of the logs that earlier runs left behind.
 */
#ifndef LUI_LOGGING_H
#define LUI_LOGGING_H

#include <string>

namespace lui {

/* Routes the messages of the default domain and of Gtk, Gdk, Atk, Pango,
 * GLib, GLib-GObject, gtkmm, gdkmm, atkmm, pangomm and glibmm, and
 * g_printerr, into the log; a fatal message ends in the panic "%s: %s"
 * (domain, text). Takes a shared lock on the current log file for the
 * rest of the process, so RemoveOldLogFiles leaves it alone. Call after
 * the log is started. */
void InitLogging();

/* Deletes the files prefix*.log directly in the user's private temporary
 * directory that no running process holds: only regular files of the
 * effective user, never through a link, and only when their exclusive
 * lock is had at once. */
void RemoveOldLogFiles(const std::string &prefix);

} // namespace lui

#endif
