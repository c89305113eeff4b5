/* vmCmdRecorder.h --
 *    Records the commands filed on a VM's "cmd/" as the database sees
 *    them: "<op> <input>=<value> ...", the inputs sorted by path, and the
 *    elements of an input array numbered from #1 in their path order.
 */
#ifndef CUI_VM_CMD_RECORDER_H
#define CUI_VM_CMD_RECORDER_H

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vmdbLayout/Context.h"

class VmCmdRecorder {
public:
   /* Starts again on the VM at vm. Commands without inputs are left out
    * unless bare is true; those named in skip always. */
   void Start(const vmdb::RefPtr<vmdb::Context> &root, const std::string &vm, bool bare,
              const std::set<std::string> &skip) {
      Stop();
      commands.clear();
      op_.clear();
      at_.clear();
      indices_.clear();
      bare_ = bare;
      skip_ = skip;
      ctx_ = root->Clone(9);
      ctx_->RegisterCallback(vm + "cmd/", vmdb::Context::ChangeSlot([this](VmdbChange *c) {
                                for (; c != NULL; c = c->next) {
                                   Seen(c);
                                }
                             }),
                             true);
   }
   void Stop() { ctx_ = vmdb::RefPtr<vmdb::Context>(); }

   std::vector<std::string> commands;

private:
   void Seen(VmdbChange *c) {
      if (c->action != VMDB_ACTION_SET || c->path == NULL || c->value == NULL) {
         return;
      }
      std::string path = c->path;
      size_t op = path.find("/op/");
      if (op == std::string::npos) {
         op = path.size() - 3;
         if (path.compare(op, 3, "/op") != 0) {
            return;
         }
      }
      std::string elem = path.substr(0, op);
      std::string rest = path.substr(op);
      size_t in = rest.find("/in/");
      if (rest == "/op" || rest == "/op/") {
         if (skip_.count(c->value) != 0) {
            return;
         }
         op_[elem] = c->value;
         if (bare_) {
            Entry(elem);
         }
      } else if (in != std::string::npos && op_.count(elem) != 0 && *c->value != '\0') {
         std::string name = Renumbered(elem, rest.substr(in + 4));
         if (!name.empty() && name.back() == '/') {
            name.pop_back();
         }
         commands[Entry(elem)] += " " + name + "=" + c->value;
      }
   }
   /* Every "#<index>" of name as its number among the indices seen for
    * the same array of the command. */
   std::string Renumbered(const std::string &elem, const std::string &name) {
      std::string out;
      size_t from = 0;
      for (size_t hash = name.find('#'); hash != std::string::npos;
           hash = name.find('#', from)) {
         size_t end = name.find('/', hash);
         end = end == std::string::npos ? name.size() : end;
         std::string array = elem + "|" + out + name.substr(from, hash - from);
         std::map<std::string, size_t> &seen = indices_[array];
         auto found = seen.emplace(name.substr(hash, end - hash), seen.size() + 1).first;
         out += name.substr(from, hash - from) + "#" + std::to_string(found->second);
         from = end;
      }
      return out + name.substr(from);
   }
   size_t Entry(const std::string &elem) {
      if (at_.count(elem) == 0) {
         at_[elem] = commands.size();
         commands.push_back(op_[elem]);
      }
      return at_[elem];
   }

   vmdb::RefPtr<vmdb::Context> ctx_;
   bool bare_ = false;
   std::set<std::string> skip_;
   std::map<std::string, std::string> op_;
   std::map<std::string, size_t> at_;
   std::map<std::string, std::map<std::string, size_t>> indices_;
};

#endif
