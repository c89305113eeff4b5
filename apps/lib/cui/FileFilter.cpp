/* FileFilter.cpp --
 *    The file-filter presets, built in this order at start-up.
 */
#include "cui/FileFilter.h"

namespace cui {
namespace filter {

// Pairs each label, led by its message id, with the patterns it stands for. The label spells out
// its pattern for the user, so change both together. Static initialisers in other source files
// must not read these, since they may run first.
const FileFilter VMs = {"@&!*@*@(msg.cui.filter.VMs)Virtual Machines (*.hvx)", {"*.hvx"}};
const FileFilter LegacyVMs = {"@&!*@*@(msg.cui.filter.LegacyVMs)Legacy Virtual Machines (*.cfg)", {"*.cfg"}};
const FileFilter XmlVMs = {"@&!*@*@(msg.cui.filter.XmlVMs)Virtual Machine Metadata Files (*.hvxf)", {"*.hvxf"}};
const FileFilter Teams = {"@&!*@*@(msg.cui.filter.Teams)Teams (*.hvtm)", {"*.hvtm"}};
const FileFilter Snapshots = {"@&!*@*@(msg.cui.filter.Snapshots)Snapshots (*.hvsn)", {"*.hvsn"}};
const FileFilter Disks = {"@&!*@*@(msg.cui.filter.Disks)Virtual Disks (*.hvdk)", {"*.hvdk"}};
const FileFilter LegacyDisks = {"@&!*@*@(msg.cui.filter.LegacyDisks)Legacy Virtual Disks (*.dsk)", {"*.dsk"}};

} // namespace filter
} // namespace cui
