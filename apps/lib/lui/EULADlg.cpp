/* EULADlg.cpp --
 *    The licence-agreement gate.
 */
#include "lui/EULADlg.h"

#include <stdlib.h>

#include <glibmm/fileutils.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <pangomm/fontdescription.h>

#include "cui/cui.h"
#include "cui/prefs.h"
#include "lui/libDir.h"
#include "str.h"

namespace lui {

namespace {

const char kAgreement[] = "share/EULA.txt";

} // namespace


EULADlg::EULADlg(const std::string &appName)
   : Gtk::Dialog("End User License Agreement"), appName_(appName), accept_(NULL)
{
   set_default_size(634, 396);
   set_border_width(6);
   get_vbox()->set_spacing(6);

   char *line = Str_Asprintf(NULL, "To run %s,\nplease read and accept the end user license agreement.",
                             appName.c_str());
   Gtk::Label *intro = Gtk::manage(new Gtk::Label(line != NULL ? line : ""));
   free(line);
   intro->set_alignment(0.0, 0.5);
   get_vbox()->pack_start(*intro, false, false);

   /* What the view shows is either the agreement or why it is missing;
    * only the agreement itself can be accepted. */
   std::string text;
   bool readable = false;
   std::string path = GetLibPath(kAgreement);
   try {
      text = Glib::file_get_contents(path);
      readable = true;
   } catch (const Glib::FileError &e) {
      text = "The license agreement " + path + " could not be read: " + e.what();
   }
   if (!Glib::ustring(text).validate()) {
      text = "The license agreement " + path + " could not be read: it is not UTF-8 text.";
      readable = false;
   }
   Gtk::TextView *view = Gtk::manage(new Gtk::TextView);
   view->get_buffer()->set_text(text);
   view->set_editable(false);
   view->set_cursor_visible(false);
   view->set_wrap_mode(Gtk::WRAP_WORD);
   view->modify_font(Pango::FontDescription("monospace"));
   Gtk::ScrolledWindow *scroll = Gtk::manage(new Gtk::ScrolledWindow);
   scroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroll->set_shadow_type(Gtk::SHADOW_IN);
   scroll->add(*view);
   get_vbox()->pack_start(*scroll, true, true);

   /* The dialog's cancel response is what Escape gives. */
   add_button("_Decline", Gtk::RESPONSE_CANCEL);
   accept_ = add_button("_Accept", Gtk::RESPONSE_ACCEPT);
   accept_->set_sensitive(readable);
   set_default_response(readable ? Gtk::RESPONSE_ACCEPT : Gtk::RESPONSE_CANCEL);
   signal_response().connect(sigc::mem_fun(*this, &EULADlg::OnResponse));
   get_vbox()->show_all();
}


void
EULADlg::Run()
{
   cui::Prefs *prefs = cui::GetPrefs();
   if (prefs != NULL && prefs->IsEulaAccepted(appName_)) {
      accepted.emit();
      delete this;
      return;
   }
   show();
}


void
EULADlg::OnResponse(int id)
{
   if (id == Gtk::RESPONSE_ACCEPT) {
      if (!accept_->get_sensitive()) {
         return;
      }
      hide();
      cui::Prefs *prefs = cui::GetPrefs();
      if (prefs != NULL) {
         prefs->SetEulaAccepted(appName_);
      }
      accepted.emit();
   } else {
      hide();
      Gtk::Main::quit();
   }
   /* Not from inside the window's own signal; tracked, so a window
    * deleted by its owner first takes the call with it. */
   Glib::signal_idle().connect_once(sigc::mem_fun(*this, &EULADlg::DeleteSelf));
}


void
EULADlg::DeleteSelf()
{
   delete this;
}

} // namespace lui
