/* vmDevice_test.cpp --
 *    The device classes: the setter and modified rules on every class,
 *    their table (type, class key, label, auto-detect, own node) and
 *    defaults, and on a managed machine what each class of processor,
 *    memory, video, sound, ports and USB reads from its nodes and writes
 *    into a configuration change, with the fatal stops of the sound
 *    models. The storage devices' nodes: vmDeviceStorage_test.cpp.
 */
#include <functional>

#include "cui/vmDeviceAudio.h"
#include "cui/vmDeviceCDROM.h"
#include "cui/vmDeviceCPU.h"
#include "cui/vmDeviceFloppy.h"
#include "cui/vmDeviceGenericSCSI.h"
#include "cui/vmDeviceHardDisk.h"
#include "cui/vmDeviceMemory.h"
#include "cui/vmDeviceParallel.h"
#include "cui/vmDeviceSerial.h"
#include "cui/vmDeviceUSBCtlr.h"
#include "cui/vmDeviceVideo.h"
#include "vmDeviceBed.h"

namespace {

using namespace cui::vmdevice;

// A call builds a new device that the caller owns. The tests put it into a unique_ptr at once.
typedef std::function<Device *()> Maker;

// Gives null when the device is of another class. The setter tables call through the result
// directly, so the class named in a row has to be the one its lambdas cast to.
template <class T>
T *
As(Device *d)
{
   return dynamic_cast<T *>(d);
}

/* Every class of this model with its defaults, built without an owner
 * (and those on a controller without one). The controllers and the
 * network adapter: vmDeviceController_test.cpp, vmDeviceNIC_test.cpp. */
const std::vector<std::pair<const char *, Maker>> &
Classes()
{
   // Built once, on the first call. TableLabelsAndDefaults walks its own rows side by side with
   // this list, so a class added or moved here needs the same change there.
   static const std::vector<std::pair<const char *, Maker>> classes = {
      {"CPU", [] { return new CPU(NULL); }},
      {"Memory", [] { return new Memory(NULL); }},
      {"Video", [] { return new Video(NULL); }},
      {"USBCtlr", [] { return new USBCtlr(NULL); }},
      {"Audio", [] { return new Audio(NULL); }},
      {"Serial", [] { return new Serial(NULL); }},
      {"Parallel", [] { return new Parallel(NULL); }},
      {"CDROM", [] { return new CDROM(NULL); }},
      {"Floppy", [] { return new Floppy(NULL); }},
      {"HardDisk", [] { return new HardDisk(NULL); }},
      {"GenericSCSI", [] { return new GenericSCSI(NULL); }},
   };
   return classes;
}

/* One setter: what it does with the value a new device holds, and with
 * another value. */
struct Setter {
   // Used in failure messages only, joined to the class as in "CPU::SetNum".
   const char *name;
   // Has to pass the value that a freshly built device holds, as CheckSetter runs it first and
   // expects silence. For SetNum of CPU that is 1.
   std::function<void(Device *)> same;
   // Has to pass a value other than the default, and the same one at each call, because
   // CheckSetter calls it twice and expects one emission. For SetNum of CPU that is 4.
   std::function<void(Device *)> change;
};

/* Emissions of changed, and the modified flag a later listener saw at
 * each. */
struct Heard {
   // The connected slot keeps the address of this object and of the device. The listener therefore
   // must not be copied or moved, and the device must not emit once the listener is gone.
   explicit Heard(Device *d) {
      d->changed.connect([this, d] { flags.push_back(d->IsModified()); });
   }
   // Carries two facts at once: the length is the number of emissions, and the values tell whether
   // the device was already marked modified at each of them.
   std::vector<bool> flags;
};

// Takes a newly built device through a fixed sequence: an equal value, an equal value while
// modified, a real change, and the same change again. The device is left changed, so it can't
// serve for a second setter.
void
CheckSetter(const std::string &what, Device *d, const Setter &s)
{
   Heard heard(d);
   s.same(d);
   EXPECT_TRUE(heard.flags.empty()) << what << ": an equal value emitted";
   EXPECT_FALSE(d->IsModified()) << what;
   // Set by hand so that there is a flag to lose: a setter that assigned the result of its
   // comparison to the flag would clear it here.
   d->SetModified(true);
   s.same(d);
   EXPECT_TRUE(d->IsModified()) << what << ": an equal value cleared modified";
   // Back to false, so that the true heard at the next change can come only from the setter
   // itself.
   d->SetModified(false);
   // Covers both SetModified calls as well as the equal value set between them, since the listener
   // has been connected from the start.
   EXPECT_TRUE(heard.flags.empty()) << what << ": SetModified emitted";
   s.change(d);
   // One emission, with the flag already true. A setter that emitted first and marked afterwards
   // would record false here.
   EXPECT_EQ(std::vector<bool>{true}, heard.flags) << what;
   s.change(d);
   EXPECT_EQ(1u, heard.flags.size()) << what << ": the stored value emitted again";
}


TEST(DeviceRules, EverySetterEmitsOnlyARealChangeAndMarksModifiedFirst)
{
   // The first lambda of each row holds the default of a new device: empty text, index 0 or false.
   // With 6 setters and 11 classes the loop below makes 66 checks.
   const Setter common[] = {
      {"SetName", [](Device *d) { d->SetName(""); }, [](Device *d) { d->SetName("x"); }},
      {"SetKey", [](Device *d) { d->SetKey(""); }, [](Device *d) { d->SetKey("serial0"); }},
      {"SetPath", [](Device *d) { d->SetPath(""); }, [](Device *d) { d->SetPath("dev/#1/"); }},
      {"SetIndex", [](Device *d) { d->SetIndex(0); }, [](Device *d) { d->SetIndex(2); }},
      {"SetNew", [](Device *d) { d->SetNew(false); }, [](Device *d) { d->SetNew(true); }},
      {"SetAutodetect", [](Device *d) { d->SetAutodetect(false); },
       [](Device *d) { d->SetAutodetect(true); }},
   };
   for (const auto &c : Classes()) {
      for (const Setter &s : common) {
         // A fresh device for each setter, because the check before it has left its own device
         // changed and marked modified.
         std::unique_ptr<Device> d(c.second());
         CheckSetter(std::string(c.first) + "::" + s.name, d.get(), s);
      }
   }

   // The setters that belong to single classes. The cls text picks the maker by name and has to be
   // spelled as in Classes(), since a row that matches no name there runs no check.
   const struct {
      const char *cls;
      Setter setter;
   } own[] = {
      {"CPU", {"SetNum", [](Device *d) { As<CPU>(d)->SetNum(1); },
               [](Device *d) { As<CPU>(d)->SetNum(4); }}},
      {"Memory", {"SetSizeMb", [](Device *d) { As<Memory>(d)->SetSizeMb(0); },
                  [](Device *d) { As<Memory>(d)->SetSizeMb(4096u); }}},
      {"Video", {"SetDepth", [](Device *d) { As<Video>(d)->SetDepth(0); },
                 [](Device *d) { As<Video>(d)->SetDepth(24); }}},
      {"USBCtlr",
       {"SetAutoconnectDevices", [](Device *d) { As<USBCtlr>(d)->SetAutoconnectDevices(true); },
        [](Device *d) { As<USBCtlr>(d)->SetAutoconnectDevices(false); }}},
      {"Audio", {"SetEmulation", [](Device *d) { As<Audio>(d)->SetEmulation(1); },
                 [](Device *d) { As<Audio>(d)->SetEmulation(0); }}},
      {"Audio", {"SetHostDevice", [](Device *d) { As<Audio>(d)->SetHostDevice(""); },
                 [](Device *d) { As<Audio>(d)->SetHostDevice("/dev/dsp"); }}},
      {"CDROM", {"SetUseHostDevice", [](Device *d) { As<CDROM>(d)->SetUseHostDevice(true); },
                 [](Device *d) { As<CDROM>(d)->SetUseHostDevice(false); }}},
      {"CDROM", {"SetImagePath", [](Device *d) { As<CDROM>(d)->SetImagePath(""); },
                 [](Device *d) { As<CDROM>(d)->SetImagePath("/iso/a.iso"); }}},
      {"CDROM", {"SetHostDevice", [](Device *d) { As<CDROM>(d)->SetHostDevice(""); },
                 [](Device *d) { As<CDROM>(d)->SetHostDevice("/dev/hdc"); }}},
      {"CDROM", {"SetHostDeviceMode", [](Device *d) { As<CDROM>(d)->SetHostDeviceMode(0); },
                 [](Device *d) { As<CDROM>(d)->SetHostDeviceMode(2); }}},
      {"CDROM", {"SetClientDevice", [](Device *d) { As<CDROM>(d)->SetClientDevice(false); },
                 [](Device *d) { As<CDROM>(d)->SetClientDevice(true); }}},
      {"Floppy", {"SetUseHostDevice", [](Device *d) { As<Floppy>(d)->SetUseHostDevice(true); },
                  [](Device *d) { As<Floppy>(d)->SetUseHostDevice(false); }}},
      {"Floppy", {"SetImagePath", [](Device *d) { As<Floppy>(d)->SetImagePath(""); },
                  [](Device *d) { As<Floppy>(d)->SetImagePath("/fd/a.flp"); }}},
      {"Floppy", {"SetHostDevice", [](Device *d) { As<Floppy>(d)->SetHostDevice(""); },
                  [](Device *d) { As<Floppy>(d)->SetHostDevice("/dev/fd0"); }}},
      {"HardDisk",
       {"SetUseHostDevice", [](Device *d) { As<HardDisk>(d)->SetUseHostDevice(false); },
        [](Device *d) { As<HardDisk>(d)->SetUseHostDevice(true); }}},
      {"HardDisk", {"SetFilePath", [](Device *d) { As<HardDisk>(d)->SetFilePath(""); },
                    [](Device *d) { As<HardDisk>(d)->SetFilePath("a.hvdk"); }}},
      {"HardDisk", {"SetFlat", [](Device *d) { As<HardDisk>(d)->SetFlat(false); },
                    [](Device *d) { As<HardDisk>(d)->SetFlat(true); }}},
      {"HardDisk", {"SetSplit", [](Device *d) { As<HardDisk>(d)->SetSplit(false); },
                    [](Device *d) { As<HardDisk>(d)->SetSplit(true); }}},
      /* Only the high half differs. */
      {"HardDisk", {"SetSize", [](Device *d) { As<HardDisk>(d)->SetSize(0); },
                    [](Device *d) { As<HardDisk>(d)->SetSize(int64(1) << 32); }}},
      {"HardDisk", {"SetMode", [](Device *d) { As<HardDisk>(d)->SetMode(0); },
                    [](Device *d) { As<HardDisk>(d)->SetMode(5); }}},
      {"HardDisk", {"SetWriteCaching", [](Device *d) { As<HardDisk>(d)->SetWriteCaching(false); },
                    [](Device *d) { As<HardDisk>(d)->SetWriteCaching(true); }}},
      {"GenericSCSI",
       {"SetHostDevice", [](Device *d) { As<GenericSCSI>(d)->SetHostDevice(""); },
        [](Device *d) { As<GenericSCSI>(d)->SetHostDevice("/dev/sg0"); }}},
   };
   for (const auto &o : own) {
      for (const auto &c : Classes()) {
         if (std::string(c.first) == o.cls) {
            std::unique_ptr<Device> d(c.second());
            CheckSetter(std::string(o.cls) + "::" + o.setter.name, d.get(), o.setter);
         }
      }
   }

   /* The removable flags, on every class that has them. */
   const Setter removable[] = {
      {"SetStartConnected",
       [](Device *d) { dynamic_cast<RemovableDevice *>(d)->SetStartConnected(true); },
       [](Device *d) { dynamic_cast<RemovableDevice *>(d)->SetStartConnected(false); }},
      {"SetConnected", [](Device *d) { dynamic_cast<RemovableDevice *>(d)->SetConnected(true); },
       [](Device *d) { dynamic_cast<RemovableDevice *>(d)->SetConnected(false); }},
   };
   // The removable classes are found by cast instead of by name, so a class that becomes removable
   // is checked without a new row, though the count below then has to be raised.
   int removables = 0;
   for (const auto &c : Classes()) {
      std::unique_ptr<Device> probe(c.second());
      // The probe serves only to ask for the base class. The setters below get devices of their
      // own.
      if (dynamic_cast<RemovableDevice *>(probe.get()) == NULL) {
         continue;
      }
      removables++;
      for (const Setter &s : removable) {
         std::unique_ptr<Device> d(c.second());
         CheckSetter(std::string(c.first) + "::" + s.name, d.get(), s);
      }
   }
   // Guards the skip above: a class that lost its RemovableDevice base would drop out of the loop
   // without a failure, and the count would fall to 5.
   EXPECT_EQ(6, removables);
}


TEST(DeviceRules, TableLabelsAndDefaults)
{
   // The type numbers are the ones that VM::ListDevices takes, for instance 15 for hard disks and
   // 16 for CD-ROM drives. label0 is the label at index 0 and label1 the one at index 1; they are
   // equal for classes whose label carries no number.
   const struct {
      const char *cls;
      int type;
      const char *key;
      bool autodetect;
      const char *label0;
      const char *label1;
   } rows[] = {
      {"CPU", 0, "vcpu", false, "CPUs", "CPUs"},
      {"Memory", 3, "memory", false, "Memory", "Memory"},
      {"Video", 13, "video", false, "Video", "Video"},
      {"USBCtlr", 11, "usbCtlr", false, "USB Controller", "USB Controller"},
      {"Audio", 12, "audio", true, "Sound Adapter", "Sound Adapter"},
      {"Serial", 9, "serial", false, "Serial Port 1", "Serial Port 2"},
      {"Parallel", 10, "parallel", false, "Parallel Port 1", "Parallel Port 2"},
      {"CDROM", 16, "cdrom", true, "CD-ROM 1", "CD-ROM 2"},
      {"Floppy", 7, "floppy", true, "Floppy 1", "Floppy 2"},
      {"HardDisk", 15, "disk", false, "Hard Disk 1", "Hard Disk 2"},
      {"GenericSCSI", 6, "passthru", false, "Generic SCSI", "Generic SCSI"},
   };
   // Has to stop the test on a mismatch, because the loop runs over the classes and indexes the
   // rows with the same number.
   ASSERT_EQ(Classes().size(), sizeof rows / sizeof rows[0]);
   for (size_t i = 0; i < Classes().size(); i++) {
      const auto &r = rows[i];
      // Ties each row to its class by name, so a difference in order is reported here and not as a
      // string of wrong types and labels.
      ASSERT_EQ(std::string(r.cls), Classes()[i].first);
      std::unique_ptr<Device> d(Classes()[i].second());
      EXPECT_EQ(r.type, d->GetType()) << r.cls;
      EXPECT_EQ(r.key, d->GetClassKey()) << r.cls;
      EXPECT_EQ(r.autodetect, d->CanAutodetect()) << r.cls;
      EXPECT_TRUE(d->IsRemovable()) << r.cls;
      // A new device has no label. The text appears only once UpdateLabel is called, and it is the
      // caller who has to do that after changing an index.
      EXPECT_EQ("", d->GetName()) << r.cls;
      EXPECT_FALSE(d->IsNew() || d->IsModified() || d->GetAutodetect()) << r.cls;
      EXPECT_EQ(0, d->GetIndex()) << r.cls;
      d->UpdateLabel();
      EXPECT_EQ(r.label0, d->GetName()) << r.cls;
      /* The index alone keeps the label. */
      d->SetIndex(1);
      // Index 1 is set but the name still belongs to index 0, as "Serial Port 1" does until the
      // next UpdateLabel turns it into "Serial Port 2".
      EXPECT_EQ(r.label0, d->GetName()) << r.cls;
      d->UpdateLabel();
      EXPECT_EQ(r.label1, d->GetName()) << r.cls;
      if (RemovableDevice *rd = dynamic_cast<RemovableDevice *>(d.get())) {
         EXPECT_TRUE(rd->GetStartConnected() && rd->IsConnected()) << r.cls;
      }
   }

   // From here on come the defaults that differ from class to class. The unnamed devices live just
   // until the end of their own statement.
   EXPECT_EQ(1, CPU(NULL).GetNum());
   EXPECT_EQ(0u, Memory(NULL).GetSizeMb());
   EXPECT_EQ(0, Video(NULL).GetDepth());
   EXPECT_TRUE(USBCtlr(NULL).GetAutoconnectDevices());
   Audio audio(NULL);
   EXPECT_EQ(Audio::EMULATION_ES1371, audio.GetEmulation());
   EXPECT_EQ("", audio.GetHostDevice());
   CDROM cdrom(NULL);
   EXPECT_TRUE(cdrom.UsesHostDevice() && !cdrom.IsClientDevice());
   EXPECT_EQ(CDROM::MODE_PLAIN, cdrom.GetHostDeviceMode());
   EXPECT_EQ(NULL, cdrom.GetController());
   EXPECT_TRUE(Floppy(NULL).UsesHostDevice());
   HardDisk disk(NULL);
   EXPECT_FALSE(disk.UsesHostDevice() || disk.IsFlat() || disk.IsSplit() ||
                disk.IsWriteCaching());
   EXPECT_EQ(0, disk.GetSize());
   EXPECT_EQ(HardDisk::MODE_PERSISTENT, disk.GetMode());

   /* A label change is a change like any other. */
   Serial serial(NULL);
   // The first UpdateLabel changes the empty name to "Serial Port 1" and emits. The second finds
   // the same text and stays silent, so one emission is heard.
   Heard heard(&serial);
   serial.UpdateLabel();
   serial.UpdateLabel();
   EXPECT_EQ(std::vector<bool>{true}, heard.flags);
}


// The setter accepts a number that stands for no model. It is Save that refuses, by stopping the
// program, so a wrong value goes unnoticed until then.
TEST(DeviceRulesDeathTest, ASoundModelOutsideTheTwoStopsTheSave)
{
   // In this style the test program is started again for each death statement instead of being
   // forked where it stands.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Audio audio(NULL);
   // The first number above the two models. The case of -1 below covers the other side.
   audio.SetEmulation(2);
   /* The stop comes before any node is touched. */
   EXPECT_DEATH(audio.Save(vmdb::RefPtr<vmdb::Context>(), "dev/#1/class/audio/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceAudio:159");
   audio.SetEmulation(-1);
   EXPECT_DEATH(audio.Save(vmdb::RefPtr<vmdb::Context>(), "dev/#1/class/audio/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceAudio:159");
}


class DeviceNodesTest : public DeviceBed {};

// The expected values differ from the defaults of a new device, so a load that did nothing would
// fail: 2 processors against 1, 256 MB against 0, and auto-connect off against on.
TEST_F(DeviceNodesTest, EachClassReadsItsOwnNodes)
{
   CPU cpu(owner_.get());
   cpu.Load(tree_, "dev/#_vcpu/class/vcpu/");
   EXPECT_EQ(2, cpu.GetNum());

   Memory memory(owner_.get());
   memory.Load(tree_, "dev/#_memory/class/memory/");
   EXPECT_EQ(256u, memory.GetSizeMb());

   USBCtlr usb(owner_.get());
   usb.Load(tree_, "dev/#_usbCtlr/class/usbCtlr/");
   EXPECT_FALSE(usb.GetAutoconnectDevices());

   /* "sb16" reads below its own branch. */
   Audio audio(owner_.get());
   // The host device is read although auto-detect is on. Loading keeps both settings, unlike
   // saving, which leaves the device out while auto-detect is set.
   audio.Load(tree_, "dev/#_audio/class/audio/");
   EXPECT_EQ(Audio::EMULATION_SB16, audio.GetEmulation());
   EXPECT_TRUE(audio.GetAutodetect());
   EXPECT_EQ("/dev/dsp1", audio.GetHostDevice());

   /* Ports read nothing: not even an element that does not exist. */
   Serial serial(owner_.get());
   serial.Load(tree_, "dev/#_nothing/class/serial/");
   Parallel parallel(owner_.get());
   parallel.Load(tree_, "dev/#_nothing/class/parallel/");
   EXPECT_FALSE(serial.IsModified() || parallel.IsModified());

   /* A node below another class's branch passes the database's error. */
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   // The class node is set before the nodes below its branch. The later write of "usbCtlr" to the
   // same node moves the element to another branch.
   cmd->Set("dev/#1/class/", Value("video"));
   cmd->Set("dev/#1/class/video/depth/", Value(24));
   Video video(owner_.get());
   video.Load(cmd, "dev/#1/class/video/");
   EXPECT_EQ(24, video.GetDepth());
   cmd->Set("dev/#1/class/", Value("usbCtlr"));
   cmd->Set("dev/#1/class/usbCtlr/autoconnectDevices/", Value(true));
   // Load does not catch the error or fall back to a default depth; the caller has to deal with
   // it.
   EXPECT_THROW(video.Load(cmd, "dev/#1/class/video/"), vmdb::Error);
}


TEST_F(DeviceNodesTest, EachClassWritesWhatItReadsBack)
{
   // One change collects the devices of the whole test, each under its own element, and the
   // listing at the end relies on that numbering.
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   const std::string p = "dev/#1/class/";

   CPU cpu(owner_.get());
   cpu.SetNum(4);
   // The caller names the class and Save fills in what lies below it. The same pair of steps
   // recurs for the classes that follow.
   cmd->Set("dev/#1/class/", Value("vcpu"));
   cpu.Save(cmd, p + "vcpu/");
   EXPECT_EQ("4", Text(cmd, p + "vcpu/num/"));
   // Read back into a new device, which starts with 1 processor, so the 4 can have come only from
   // the nodes.
   CPU cpuBack(owner_.get());
   cpuBack.Load(cmd, p + "vcpu/");
   EXPECT_EQ(4, cpuBack.GetNum());

   Memory memory(owner_.get());
   memory.SetSizeMb(3072u);
   cmd->Set("dev/#2/class/", Value("memory"));
   memory.Save(cmd, "dev/#2/class/memory/");
   EXPECT_EQ("3072", Text(cmd, "dev/#2/class/memory/sizeMb/"));

   /* Video writes its depth twice and reads only depth/. */
   Video video(owner_.get());
   video.SetDepth(24);
   cmd->Set("dev/#3/class/", Value("video"));
   video.Save(cmd, "dev/#3/class/video/");
   EXPECT_EQ("24", Text(cmd, "dev/#3/class/video/depth/"));
   EXPECT_EQ("24", Text(cmd, "dev/#3/class/video/bpp/"));
   // Makes the two copies disagree. A load that took bpp/ would now give 8 in place of 24.
   cmd->Set("dev/#3/class/video/bpp/", Value(8));
   Video videoBack(owner_.get());
   videoBack.Load(cmd, "dev/#3/class/video/");
   EXPECT_EQ(24, videoBack.GetDepth());

   USBCtlr usb(owner_.get());
   // The default is true, so the "0" read below shows that the setting itself was written.
   usb.SetAutoconnectDevices(false);
   cmd->Set("dev/#4/class/", Value("usbCtlr"));
   usb.Save(cmd, "dev/#4/class/usbCtlr/");
   EXPECT_EQ("0", Text(cmd, "dev/#4/class/usbCtlr/autoconnectDevices/"));

   /* With auto-detect no host device is written, and it stays in
    * memory; the other model's branch is not touched. */
   Audio audio(owner_.get());
   // The emulation is left at its default, ES1371, so the first save goes to the es1371 branch and
   // the second, after the switch, to sb16.
   audio.SetHostDevice("/dev/dsp2");
   audio.SetAutodetect(true);
   cmd->Set("dev/#5/class/", Value("audio"));
   audio.Save(cmd, "dev/#5/class/audio/");
   const std::string e = "dev/#5/class/audio/emulation/";
   EXPECT_EQ("es1371", Text(cmd, e));
   EXPECT_EQ("1", Text(cmd, e + "es1371/autodetect/"));
   // "-" is what Text gives for this node, which the save left unset.
   EXPECT_EQ("-", Text(cmd, e + "es1371/hostdev/"));
   EXPECT_EQ("/dev/dsp2", audio.GetHostDevice());
   // The host device is not set again before this second save. The "/dev/dsp2" that then reaches
   // the sb16 branch is the text kept in memory throughout the first.
   audio.SetAutodetect(false);
   audio.SetEmulation(Audio::EMULATION_SB16);
   audio.Save(cmd, "dev/#5/class/audio/");
   EXPECT_EQ("sb16", Text(cmd, e));
   EXPECT_EQ("0", Text(cmd, e + "sb16/autodetect/"));
   EXPECT_EQ("/dev/dsp2", Text(cmd, e + "sb16/hostdev/"));
   // Loads after the change of model, so it shows that the emulation node decides which branch is
   // read: auto-detect is 1 below es1371 and 0 below sb16.
   Audio audioBack(owner_.get());
   audioBack.Load(cmd, "dev/#5/class/audio/");
   EXPECT_EQ(Audio::EMULATION_SB16, audioBack.GetEmulation());
   EXPECT_FALSE(audioBack.GetAutodetect());
   EXPECT_EQ("/dev/dsp2", audioBack.GetHostDevice());

   /* Ports write nothing of their own. */
   Serial serial(owner_.get());
   // No class is set for elements #6 and #7. Had either port written a node, its element would
   // appear in the listing below, which has to end at #5.
   serial.Save(cmd, "dev/#6/class/serial/");
   Parallel parallel(owner_.get());
   parallel.Save(cmd, "dev/#7/class/parallel/");
   EXPECT_EQ((std::vector<std::string>{"dev/#1/", "dev/#2/", "dev/#3/", "dev/#4/", "dev/#5/"}),
             Elements(cmd));
}


// A sound device whose class is set but whose emulation is not has no default to fall back on at
// load: Load stops the program, although a newly built Audio starts as ES1371.
TEST_F(DeviceNodesTest, AnUnsetSoundModelStopsTheLoad)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   cmd->Set("dev/#1/class/", Value("audio"));
   Audio audio(owner_.get());
   EXPECT_DEATH(audio.Load(cmd, "dev/#1/class/audio/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceAudio:117");
}

} // namespace
