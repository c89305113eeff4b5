/* standinPicture.cpp --
 *    The generated test picture: eight vertical stripes, a band across
 *    the bottom whose colour is the VM's state, a block in the top right
 *    corner that steps through its colours at each reset, and the VM's
 *    name and state in a small bitmap font of our own (so no X font is
 *    needed). It is drawn into a child window of the published view
 *    window, on a connection opened with exactly the published authority
 *    entries.
 */
#include "standinPicture.h"

#include <stdlib.h>
#include <string.h>

#include <glib-unix.h>

#include <vector>

#include "log.h"
#include "standin.h"
#include "vmdb.h"
#include "vmdbPath.h"

/* Last: Xlib's Bool is a macro. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace standin {

const unsigned kPictureStripes[8] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                     0xff00ff, 0xff0000, 0x0000ff, 0x000000};
const unsigned kPictureRunning = 0x208040;
const unsigned kPictureSuspended = 0xc08000;
const unsigned kPictureResets[4] = {0xff8000, 0x8000ff, 0x008080, 0x808000};
const unsigned kPictureText = 0xffffff;

namespace {

/* 5x7 glyphs, a row a byte, bit 4 the leftmost column. */
struct Glyph {
   char c;
   unsigned char rows[7];
};

const Glyph kFont[] = {
   {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
   {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
   {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
   {'D', {0x1e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1e}},
   {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
   {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
   {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
   {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
   {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
   {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
   {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
   {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
   {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
   {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
   {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
   {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
   {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},
   {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
   {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
   {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
   {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
   {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
   {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},
   {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
   {'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}},
   {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
   {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
   {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
   {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
   {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
   {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
   {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
   {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
   {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
   {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
   {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
   {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
   {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
   {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
   {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f}},
   /* anything else */
   {'?', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

const Glyph *
GlyphOf(char c)
{
   if (c >= 'a' && c <= 'z') {
      c = (char)(c - 'a' + 'A');
   }
   const size_t n = sizeof kFont / sizeof kFont[0];
   for (size_t i = 0; i + 1 < n; i++) {
      if (kFont[i].c == c) {
         return &kFont[i];
      }
   }
   return &kFont[n - 1];
}

/* A window that went with its parent, or a display gone: logged, never
 * fatal; the next view window is drawn. */
int
OnXError(Display *, XErrorEvent *e)
{
   Log("standin: X error %u (request %u) on 0x%lx\n", (unsigned)e->error_code,
       (unsigned)e->request_code, (unsigned long)e->resourceid);
   return 0;
}

/* The display's connection broke: the VM runs on without its picture,
 * as a VM process outlives the window it drew into. Xlib ends the
 * process after this unless the display's exit handler returns. */
int
OnXIOError(Display *)
{
   Log("standin: the display's connection broke\n");
   return 0;
}

void
OnXIOExit(Display *, void *)
{
}

unsigned long
Pixel(Display *dpy, Colormap cmap, unsigned rgb)
{
   XColor c;
   memset(&c, 0, sizeof c);
   c.red = (unsigned short)(((rgb >> 16) & 0xff) * 0x101);
   c.green = (unsigned short)(((rgb >> 8) & 0xff) * 0x101);
   c.blue = (unsigned short)((rgb & 0xff) * 0x101);
   c.flags = DoRed | DoGreen | DoBlue;
   return XAllocColor(dpy, cmap, &c) ? c.pixel : 0;
}

} // namespace


Picture::~Picture()
{
   if (idle_ != 0) {
      g_source_remove(idle_);
   }
   if (queued_ != 0) {
      g_source_remove(queued_);
   }
   Close();
}


int
Picture::Start(Db *db)
{
   db_ = db;
   db->picture = this;
   /* Only the published entries are ever used, never a file. */
   setenv("XAUTHORITY", "/dev/null", 1);
   XSetErrorHandler(OnXError);
   XSetIOErrorHandler(OnXIOError);
   int r = db->Watch("mks/view", VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST, OnView);
   if (r == 0) r = db->Watch("mks/grabState/val", VMDB_CBMASK_LIST, OnGrab);
   return r == 0 ? db->Watch("mks/releaseEvent", VMDB_CBMASK_LIST, OnGrab) : r;
}


void
Picture::OnView(Db *db, const VmdbUpdate *)
{
   if (db->picture != nullptr) {
      db->picture->Schedule();
   }
}


void
Picture::Schedule()
{
   if (idle_ == 0) {
      idle_ = g_idle_add(OnIdle, this);
   }
}


gboolean
Picture::OnIdle(gpointer data)
{
   Picture *p = static_cast<Picture *>(data);
   p->idle_ = 0;
   p->Update();
   /* The grab's round trips may have read keys the socket no longer
    * announces. */
   p->DrainLater();
   return FALSE;
}


void
Picture::Reset()
{
   resets_++;
   suspended_ = false;
   Draw();
}


void
Picture::Suspend()
{
   suspended_ = true;
   Draw();
}


/* What the nodes ask for now: a window under view/val of the virtual
 * screen's size while the console is present. */
void
Picture::Update()
{
   Show();
   UpdateGrab();
}


void
Picture::Show()
{
   bool present = db_->Get("mks/present") == "1";
   std::string display = db_->Get("mks/view/display");
   unsigned long parent = strtoul(db_->Get("mks/view/val").c_str(), nullptr, 10);
   if (present) {
      suspended_ = false;
   }
   if (!present || display.empty() || parent == 0) {
      /* What a suspend drew stays until the link, and the process, go. */
      if (!suspended_) {
         Close();
      }
      return;
   }
   if (dpy_ != nullptr && display != display_) {
      Close();
   }
   if (dpy_ == nullptr && !Open(display)) {
      return;
   }
   int w = atoi(db_->Get("mks/virtualScreen/width").c_str());
   int h = atoi(db_->Get("mks/virtualScreen/height").c_str());
   if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
      w = 640;
      h = 480;
   }
   if (window_ == 0 && parent == parent_) {
      /* Our window went with this parent: wait for the next view window.
       * The gone one's id stays in view/val until a new view publishes
       * (after its auth entries), and nothing can be made under it. */
      return;
   }
   if (window_ != 0 && parent == parent_) {
      if (w != width_ || h != height_) {
         width_ = w;
         height_ = h;
         XResizeWindow(dpy_, window_, (unsigned)w, (unsigned)h);
      }
      Draw();
      return;
   }
   if (window_ != 0) {
      XDestroyWindow(dpy_, window_);
      window_ = 0;
   }
   parent_ = parent;
   width_ = w;
   height_ = h;
   XSetWindowAttributes a;
   memset(&a, 0, sizeof a);
   /* No key or button events: the program's accelerators and clicks
    * work over the guest while it is not grabbed. The pointer's entry
    * takes it back after the program's bar had it during a grab. */
   a.event_mask = ExposureMask | StructureNotifyMask | EnterWindowMask;
   a.colormap = colormap_;
   a.background_pixel = 0;
   window_ = XCreateWindow(dpy_, parent, 0, 0, (unsigned)w, (unsigned)h, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWEventMask | CWColormap | CWBackPixel, &a);
   XMapWindow(dpy_, window_);
   XSync(dpy_, False);
   Log("standin: drawing into window 0x%lx (child 0x%lx) on %s\n", parent,
       window_, display_.c_str());
   Draw();
}


/* Each published entry in turn; the data never reaches the log. */
bool
Picture::Open(const std::string &display)
{
   std::vector<std::pair<std::string, std::string>> entries;
   char elem[VMDB_PATH_BUF_SIZE];
   std::string at = db_->Abs("mks/view/auth/#");
   while (Vmdb_GetNextSibling(db_->ctx(), at.c_str(), elem) == 0) {
      char abs[VMDB_PATH_BUF_SIZE];
      if (Vmdb_GetAbsPath(db_->ctx(), elem, abs) != 0) {
         break;
      }
      at = abs;
      std::string e = at.back() == '/' ? at : at + "/";
      std::string type = db_->Get(e + "type");
      std::vector<uint8> data(1024);
      size_t size = data.size();
      if (!type.empty() &&
          Vmdb_GetBinary(db_->ctx(), (e + "data").c_str(), data.data(), &size) == 0) {
         entries.emplace_back(type, std::string((const char *)data.data(), size));
      }
      while (at.size() > 1 && at.back() == '/') {
         at.pop_back();
      }
   }
   if (entries.empty()) {
      entries.emplace_back("", "");
   }
   for (const auto &en : entries) {
      XSetAuthorization(const_cast<char *>(en.first.data()), (int)en.first.size(),
                        const_cast<char *>(en.second.data()), (int)en.second.size());
      dpy_ = XOpenDisplay(display.c_str());
      if (dpy_ != nullptr) {
         break;
      }
   }
   XSetAuthorization(nullptr, 0, nullptr, 0);
   if (dpy_ == nullptr) {
      if (failed_ != display) {
         Log("standin: cannot open display %s with the published authority "
             "(%zu entries)\n", display.c_str(), entries.size());
      }
      failed_ = display;
      return false;
   }
   failed_.clear();
   XSetIOErrorExitHandler(dpy_, OnXIOExit, nullptr);
   display_ = display;
   colormap_ = DefaultColormap(dpy_, DefaultScreen(dpy_));
   db_->Set("mks/colormap", std::to_string(colormap_));
   xWatch_ = g_unix_fd_add(ConnectionNumber(dpy_),
                           (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), OnX, this);
   return true;
}


void
Picture::Close()
{
   if (xWatch_ != 0) {
      g_source_remove(xWatch_);
      xWatch_ = 0;
   }
   if (dpy_ != nullptr) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
   }
   window_ = parent_ = 0;
   grabbed_ = false;
   pointerHeld_ = false;
}


gboolean
Picture::OnX(gint, GIOCondition cond, gpointer data)
{
   Picture *p = static_cast<Picture *>(data);
   if (cond & (G_IO_HUP | G_IO_ERR)) {
      Log("standin: display %s closed\n", p->display_.c_str());
      p->xWatch_ = 0;
      XCloseDisplay(p->dpy_);
      p->dpy_ = nullptr;
      p->window_ = p->parent_ = 0;
      p->grabbed_ = false;
      p->pointerHeld_ = false;
      return FALSE;
   }
   p->Drain();
   return TRUE;
}


gboolean
Picture::OnQueued(gpointer data)
{
   Picture *p = static_cast<Picture *>(data);
   p->queued_ = 0;
   p->Drain();
   return FALSE;
}


/* The events read so far, the queued ones too. */
void
Picture::Drain()
{
   if (dpy_ == nullptr) {
      return;
   }
   Picture *p = this;
   bool draw = false;
   while (XPending(p->dpy_) > 0) {
      XEvent e;
      XNextEvent(p->dpy_, &e);
      if (e.type == Expose && e.xexpose.window == p->window_ && e.xexpose.count == 0) {
         draw = true;
      } else if (e.type == DestroyNotify && e.xdestroywindow.window == p->window_) {
         Log("standin: window 0x%lx went with its parent\n", p->window_);
         p->window_ = 0;
         p->grabbed_ = false;
         p->pointerHeld_ = false;
      } else if ((e.type == KeyPress || e.type == KeyRelease) && p->grabbed_) {
         p->OnKey(e.type == KeyPress, e.xkey.keycode, XLookupKeysym(&e.xkey, 0));
      } else if (e.type == ButtonPress || e.type == ButtonRelease || e.type == MotionNotify ||
                 e.type == EnterNotify || e.type == ConfigureNotify) {
         p->OnPointer(e);
      }
   }
   if (draw) {
      p->Draw();
   }
}


void
Picture::Draw()
{
   if (dpy_ == nullptr || window_ == 0) {
      return;
   }
   int w = width_, h = height_;
   int band = h / 8;
   GC gc = XCreateGC(dpy_, window_, 0, nullptr);
   for (int i = 0; i < 8; i++) {
      int x0 = i * w / 8, x1 = (i + 1) * w / 8;
      XSetForeground(dpy_, gc, Pixel(dpy_, colormap_, kPictureStripes[i]));
      XFillRectangle(dpy_, window_, gc, x0, 0, (unsigned)(x1 - x0), (unsigned)(h - band));
   }
   XSetForeground(dpy_, gc, Pixel(dpy_, colormap_,
                                  suspended_ ? kPictureSuspended : kPictureRunning));
   XFillRectangle(dpy_, window_, gc, 0, h - band, (unsigned)w, (unsigned)band);
   XSetForeground(dpy_, gc, Pixel(dpy_, colormap_, kPictureResets[resets_ % 4]));
   XFillRectangle(dpy_, window_, gc, w - w / 8, 0, (unsigned)(w / 8), (unsigned)(h / 8));

   std::string name = db_->Get("vmx/cfgState/val/name");
   std::string text = (name.empty() ? std::string("VM") : name) + " - " +
                      (suspended_ ? "suspended" : "running");
   const int scale = band >= 24 ? 2 : 1;
   int x = 8, y = h - band + (band - 7 * scale) / 2;
   XSetForeground(dpy_, gc, Pixel(dpy_, colormap_, kPictureText));
   for (char c : text) {
      if (x + 6 * scale > w) {
         break;
      }
      if (c != ' ') {
         const Glyph *g = GlyphOf(c);
         for (int r = 0; r < 7; r++) {
            for (int col = 0; col < 5; col++) {
               if (g->rows[r] & (0x10 >> col)) {
                  XFillRectangle(dpy_, window_, gc, x + col * scale, y + r * scale,
                                 (unsigned)scale, (unsigned)scale);
               }
            }
         }
      }
      x += 6 * scale;
   }
   XFreeGC(dpy_, gc);
   XSync(dpy_, False);
   /* The sync may have read events (a parent gone) the socket no
    * longer announces. */
   DrainLater();
}


void
Picture::DrainLater()
{
   if (dpy_ != nullptr && XQLength(dpy_) > 0 && queued_ == 0) {
      queued_ = g_idle_add(OnQueued, this);
   }
}

} // namespace standin
