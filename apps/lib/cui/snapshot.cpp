/* snapshot.cpp --
 *    One node of the snapshot tree. Declared for its callers; built
 *    later, each operation is a fatal stop until then.
 */
#include "cui/snapshot.h"
#include "vmPrivate.h"

namespace cui {

Snapshot::Snapshot(const vmdb::RefPtr<vmdb::Context> &, const std::string &)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot::Snapshot(int)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot::~Snapshot()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
Snapshot::IsValid()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
Snapshot::AddChild(Snapshot *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::list<Snapshot *>
Snapshot::GetDescendants()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::string
Snapshot::GetDisplayName()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::string
Snapshot::GetDescription()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

time_t
Snapshot::GetCreateTime(struct tm *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

int
Snapshot::GetType()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
Snapshot::HasClones()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::vector<std::string>
Snapshot::GetClones()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

std::string
Snapshot::GetClonesText()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
Snapshot::HasIndependentDisks()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot::ChildIterator::ChildIterator(Snapshot *)
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

bool
Snapshot::ChildIterator::IsValid() const
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

Snapshot *
Snapshot::ChildIterator::Get() const
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

void
Snapshot::ChildIterator::Next()
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

unsigned
Snapshot::ChildIterator::GetCount() const
{
   CUI_NOT_IMPLEMENTED(kVmSource);
}

} // namespace cui
