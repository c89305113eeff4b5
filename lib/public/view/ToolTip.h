/* ToolTip.h --
 *    A balloon with a text, shown below a widget until it is deleted or
 *    the widget goes (which deletes it).
 */
#ifndef VIEW_TOOL_TIP_H
#define VIEW_TOOL_TIP_H

#include <list>

#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace view {

class ToolTip : public Gtk::Window {
public:
   /* Made with new; not shown. */
   ToolTip(Gtk::Widget &target, const Glib::ustring &text);
   ~ToolTip() override;

   /* Emitted once, from the destructor. */
   sigc::signal<void> destroyed;

protected:
   bool on_expose_event(GdkEventExpose *event) override;
   void on_size_allocate(Gtk::Allocation &allocation) override;

private:
   void Place();
   static void OnTargetGone(ToolTip *self);

   GtkWidget *target_;   /* NULL once it is gone */
   Gtk::Label label_;
   std::list<sigc::connection> placed_;    /* the widget's and its containers' layouts */
   gulong targetGone_ = 0;
};

} // namespace view

#endif
