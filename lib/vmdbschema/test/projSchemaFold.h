/* projSchemaFold.h --
 *    Folding of schema dumps for the project trees' golden files: a block
 *    of lines that equals a known record's dump below some path (at
 *    protection 1, or the same record at 7) becomes one line naming the
 *    record, and the descendants of a request's copy of its value become
 *    one line. Anything that does not match exactly stays unfolded, so a
 *    wrong node shows in the golden diff.
 */
#ifndef PROJ_SCHEMA_FOLD_H
#define PROJ_SCHEMA_FOLD_H

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

/* The dump's lines. */
static inline std::vector<std::string>
ProjFoldLines(const std::string &dump)
{
   std::vector<std::string> out;
   std::istringstream in(dump);
   for (std::string line; std::getline(in, line);) {
      out.push_back(line);
   }
   return out;
}

static inline std::string
ProjFoldPath(const std::string &line)
{
   return line.substr(0, line.find('\t'));
}

/* A field of a dump line (0 path, 1 type, 2 flags, ...). */
static inline std::string
ProjFoldField(const std::string &line, int n)
{
   size_t a = 0;
   for (int i = 0; i < n; i++) {
      a = line.find('\t', a) + 1;
   }
   return line.substr(a, line.find('\t', a) - a);
}

/* A dump at protection 1 as the same record declared at 7. */
static inline std::string
ProjAtSeven(const std::string &at1)
{
   std::string out;
   for (std::string line : ProjFoldLines(at1)) {
      size_t a = line.find('\t', line.find('\t') + 1);
      const std::string seven = " at 7";
      if (line.find("*\t= ") != std::string::npos) {
         /* A folded record: the same record at 7. */
         if (line.find("\t= copy") == std::string::npos &&
             (line.size() < seven.size() ||
              line.compare(line.size() - seven.size(), seven.size(), seven) !=
                 0)) {
            line += seven;
         }
      } else if (line.compare(a + 1, 2, "1\t") == 0) {
         line[a + 1] = '7';
      }
      out += line + "\n";
   }
   return out;
}

/* The lines below prefix, prefix stripped (prefix's own line left out). */
static inline std::string
ProjUnder(const std::string &dump, const std::string &prefix)
{
   std::string out;
   for (const std::string &line : ProjFoldLines(dump)) {
      std::string p = ProjFoldPath(line);
      if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) {
         out += line.substr(prefix.size()) + "\n";
      }
   }
   return out;
}

struct ProjFoldRecord {
   std::string name;
   std::string dump; /* at protection 1, already folded */
};

/*
 * One pass of ProjFold: every block that is the record (at 1 or at 7)
 * below some path P becomes "P*\t= name" (" at 7"), and the descendants
 * of a copy's root line become "P*\t= copy".
 */
static inline std::string
ProjFoldOne(const std::string &dump, const ProjFoldRecord &r)
{
   struct Cand {
      std::string label;
      std::vector<std::string> lines;
   };
   const Cand cands[] = {
      {r.name, ProjFoldLines(r.dump)},
      {r.name + " at 7", ProjFoldLines(ProjAtSeven(r.dump))},
   };
   std::vector<std::string> in = ProjFoldLines(dump);
   std::string out;
   for (size_t i = 0; i < in.size();) {
      std::string path = ProjFoldPath(in[i]);
      bool copyRoot = ProjFoldField(in[i], 6).rfind("copy:", 0) == 0 &&
                      (i == 0 || ProjFoldField(in[i - 1], 6) == "-");
      if (copyRoot) {
         out += in[i] + "\n";
         size_t j = i + 1;
         while (j < in.size() && ProjFoldPath(in[j]).rfind(path, 0) == 0) {
            j++;
         }
         if (j > i + 1) {
            out += path + "*\t= copy\n";
         }
         i = j;
         continue;
      }
      bool folded = false;
      for (const Cand &c : cands) {
         if (c.lines.empty()) {
            continue;
         }
         std::string first = c.lines[0];
         std::string rel = ProjFoldPath(first);
         if (path.size() < rel.size() ||
             path.compare(path.size() - rel.size(), rel.size(), rel) != 0) {
            continue;
         }
         std::string prefix = path.substr(0, path.size() - rel.size());
         if (i + c.lines.size() > in.size()) {
            continue;
         }
         size_t k = 0;
         while (k < c.lines.size() && in[i + k] == prefix + c.lines[k]) {
            k++;
         }
         if (k == c.lines.size()) {
            out += prefix + "*\t= " + c.label + "\n";
            i += k;
            folded = true;
            break;
         }
      }
      if (!folded) {
         out += in[i] + "\n";
         i++;
      }
   }
   return out;
}

/* Folds dump by each record in turn (innermost first: each record's own
 * dump is folded by those before it). */
static inline std::string
ProjFold(std::string dump, const std::vector<ProjFoldRecord> &records)
{
   for (const ProjFoldRecord &r : records) {
      dump = ProjFoldOne(dump, r);
   }
   return dump;
}

/* A line without its flags, cross-reference target and copy marker: what
 * a copy keeps (its targets name the template's, so they read deeper). */
static inline std::string
ProjCopyShape(const std::string &lines)
{
   std::vector<std::string> out;
   for (const std::string &line : ProjFoldLines(lines)) {
      out.push_back(ProjFoldField(line, 0) + "\t" + ProjFoldField(line, 1) +
                    "\t" + ProjFoldField(line, 3) + "\t" +
                    ProjFoldField(line, 4));
   }
   std::sort(out.begin(), out.end());
   std::string s;
   for (const std::string &l : out) {
      s += l + "\n";
   }
   return s;
}

#endif
