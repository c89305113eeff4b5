/* vmdbQuery.cpp --
 *    The query language: a lexer, a parser into a small condition tree,
 *    and its evaluation over the elements of one array through a context.
 *    and/or/not/EXISTS bind everything to their right, so the tree nests
 *    to the right; its depth is bounded so that a hostile filter cannot
 *    exhaust the stack.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "log.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbQuery.h"

namespace {

enum TermKind { TERM_LITERAL = 0, TERM_PATH = 1 };
enum CondKind { COND_LOGICAL = 0, COND_COMPARE = 1, COND_EXISTS = 2 };
enum LogicOp { LOGIC_AND = 0, LOGIC_OR = 1 };
enum CompareOp { CMP_EQ = 0, CMP_LT = 1, CMP_GT = 2, CMP_NE = 3 };

struct Term {
   uint32 kind;   /* TermKind */
   char *text;    /* a path without its "$" */
};

struct Cond;

/* The parsed query, and the source of each EXISTS. */
struct Source {
   char *path;    /* without its "$" */
   Cond *cond;
};

struct Cond {
   uint32 kind;   /* CondKind */
   uint8 negated;
   /* logical */
   Cond *left;
   Cond *right;
   uint32 logicOp;
   /* comparison */
   uint32 cmpOp;
   Term *lhs;
   Term *rhs;
   /* EXISTS */
   Source *source;
};

struct Result {
   char *path;
   Result *next;
};

struct Lexer {
   char *text;
   size_t len;
   size_t pos;
   char *pushed;        /* a pushed-back token, or NULL */
   size_t pushedOff;
};

} // namespace

struct VmdbQuery {
   Result *first;
   Result *cursor;      /* the next one NextResult gives */
   Result *last;
   Source parsed;
};

namespace {

void FreeCond(Cond *c);

void
FreeTerm(Term *t)
{
   if (t != NULL) {
      free(t->text);
      free(t);
   }
}

void
FreeSourceFields(Source *s)
{
   free(s->path);
   FreeCond(s->cond);
   s->path = NULL;
   s->cond = NULL;
}

void
FreeCond(Cond *c)
{
   /* The tree is at most VMDB_QUERY_MAX_DEPTH deep, so recursion is
    * bounded. */
   if (c == NULL) {
      return;
   }
   FreeCond(c->left);
   FreeCond(c->right);
   FreeTerm(c->lhs);
   FreeTerm(c->rhs);
   if (c->source != NULL) {
      FreeSourceFields(c->source);
      free(c->source);
   }
   free(c);
}

void
FreeResults(VmdbQuery *q)
{
   Result *r = q->first;
   while (r != NULL) {
      Result *next = r->next;
      free(r->path);
      free(r);
      r = next;
   }
   q->first = q->cursor = q->last = NULL;
}


/*
 * Lexer.
 */

bool
IsSpace(char c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
          c == '\r';
}

/* TRUE when an operator starts at p ("=", "<", ">" or "!="). */
bool
IsOperatorAt(const char *p)
{
   return *p == '=' || *p == '<' || *p == '>' || (p[0] == '!' && p[1] == '=');
}

char *
CopyN(const char *s, size_t n)
{
   char *out = static_cast<char *>(malloc(n + 1));
   if (out != NULL) {
      memcpy(out, s, n);
      out[n] = '\0';
   }
   return out;
}

/*
 * NextToken --
 *    *tok receives the next token (malloc'd, the caller frees it).
 *    Returns 0 with a token, 1 at the end of the text, -1 for an
 *    unterminated quoted token or when memory runs out.
 */
int
NextToken(Lexer *lx, char **tok)
{
   *tok = NULL;
   if (lx->pushed != NULL) {
      *tok = lx->pushed;
      lx->pushed = NULL;
      return 0;
   }
   const char *t = lx->text;
   while (lx->pos < lx->len && IsSpace(t[lx->pos])) {
      lx->pos++;
   }
   if (lx->pos >= lx->len) {
      return 1;
   }
   const char *p = t + lx->pos;
   size_t n;
   if (*p == '(' || *p == ')' || *p == '=' || *p == '<' || *p == '>') {
      n = 1;
   } else if (p[0] == '!' && p[1] == '=') {
      n = 2;
   } else if (*p == '"') {
      /* The unescaped text is never longer than the quoted one. */
      char *out = static_cast<char *>(malloc(lx->len - lx->pos));
      if (out == NULL) {
         return -1;
      }
      size_t i = lx->pos + 1;
      size_t o = 0;
      bool cut = false;   /* an unknown escape ended the text */
      for (;;) {
         if (i >= lx->len) {
            free(out);
            return -1;
         }
         char c = t[i++];
         if (c == '"') {
            break;
         }
         if (c == '\\') {
            if (i >= lx->len) {
               free(out);
               return -1;
            }
            char e = t[i++];
            switch (e) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case 'a': c = 7; break;
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case 'n': c = 10; break;
            case 'r': c = 13; break;
            case 't': c = 9; break;
            case 'v': c = 11; break;
            default: c = '\0'; break;
            }
         }
         if (c == '\0') {
            cut = true;
         }
         if (!cut) {
            out[o++] = c;
         }
      }
      out[o] = '\0';
      lx->pos = i;
      *tok = out;
      return 0;
   } else {
      n = 0;
      while (lx->pos + n < lx->len) {
         const char *q = p + n;
         if (IsSpace(*q) || *q == '(' || *q == ')' || IsOperatorAt(q)) {
            break;
         }
         n++;
      }
   }
   *tok = CopyN(p, n);
   if (*tok == NULL) {
      return -1;
   }
   lx->pos += n;
   return 0;
}

void
PushBack(Lexer *lx, char *tok)
{
   lx->pushed = tok;
   lx->pushedOff = lx->pos;
}

bool
Is(const char *tok, const char *word)
{
   return tok != NULL && strcasecmp(tok, word) == 0;
}

/*
 * Parser. Each function returns NULL for a syntax error, having freed
 * whatever it made.
 */

/* The token after the keyword: "$" and a path; *path gets the path. */
bool
ParseSource(Lexer *lx, char **path)
{
   char *tok;
   if (NextToken(lx, &tok) != 0) {
      return false;
   }
   if (tok[0] != '$') {
      free(tok);
      return false;
   }
   memmove(tok, tok + 1, strlen(tok));
   *path = tok;
   return true;
}

bool
ExpectKeyword(Lexer *lx, const char *word)
{
   char *tok;
   if (NextToken(lx, &tok) != 0) {
      return false;
   }
   bool ok = Is(tok, word);
   free(tok);
   return ok;
}

Term *
MakeTerm(char *tok)
{
   Term *t = static_cast<Term *>(calloc(1, sizeof *t));
   if (t == NULL) {
      free(tok);
      return NULL;
   }
   if (tok[0] == '$') {
      t->kind = TERM_PATH;
      memmove(tok, tok + 1, strlen(tok));
   } else {
      t->kind = TERM_LITERAL;
   }
   t->text = tok;
   return t;
}

Cond *
NewCond(uint32 kind)
{
   Cond *c = static_cast<Cond *>(calloc(1, sizeof *c));
   if (c != NULL) {
      c->kind = kind;
   }
   return c;
}

Cond *ParseCond(Lexer *lx, int depth);

/* A comparison whose path term tok was read. */
Cond *
ParseComparison(Lexer *lx, char *tok)
{
   Term *lhs = MakeTerm(tok);
   if (lhs == NULL) {
      return NULL;
   }
   char *op;
   if (NextToken(lx, &op) != 0) {
      FreeTerm(lhs);
      return NULL;
   }
   int cmp = strcmp(op, "=") == 0    ? CMP_EQ
             : strcmp(op, "<") == 0  ? CMP_LT
             : strcmp(op, ">") == 0  ? CMP_GT
             : strcmp(op, "!=") == 0 ? CMP_NE
                                     : -1;
   free(op);
   char *operand;
   if (cmp < 0 || NextToken(lx, &operand) != 0) {
      FreeTerm(lhs);
      return NULL;
   }
   Term *rhs = MakeTerm(operand);
   Cond *c = rhs != NULL ? NewCond(COND_COMPARE) : NULL;
   if (c == NULL) {
      FreeTerm(lhs);
      FreeTerm(rhs);
      return NULL;
   }
   c->cmpOp = (uint32)cmp;
   c->lhs = lhs;
   c->rhs = rhs;
   return c;
}

Cond *
ParseExists(Lexer *lx, int depth)
{
   Source *s = static_cast<Source *>(calloc(1, sizeof *s));
   if (s == NULL) {
      return NULL;
   }
   Cond *c = NULL;
   if (ParseSource(lx, &s->path) && ExpectKeyword(lx, "WHERE") &&
       (s->cond = ParseCond(lx, depth + 1)) != NULL &&
       (c = NewCond(COND_EXISTS)) != NULL) {
      c->source = s;
      return c;
   }
   FreeSourceFields(s);
   free(s);
   return NULL;
}

/*
 * ParseCond --
 *    Reads items until the end of the text or a ")" that closes nothing
 *    here (pushed back for the caller). depth: the nesting level of this
 *    condition, 0 at the top.
 */
Cond *
ParseCond(Lexer *lx, int depth)
{
   if (depth > VMDB_QUERY_MAX_DEPTH) {
      return NULL;
   }
   Cond *node = NULL;
   for (;;) {
      char *tok;
      int r = NextToken(lx, &tok);
      if (r == 1) {
         break;
      }
      if (r < 0) {
         goto fail;
      }
      if (strcmp(tok, ")") == 0) {
         PushBack(lx, tok);
         break;
      }
      Cond *item = NULL;
      if (strcmp(tok, "(") == 0) {
         free(tok);
         item = ParseCond(lx, depth + 1);
         if (item == NULL) {
            goto fail;
         }
         char *close;
         if (NextToken(lx, &close) != 0) {
            FreeCond(item);
            goto fail;
         }
         bool closed = strcmp(close, ")") == 0;
         free(close);
         if (!closed) {
            FreeCond(item);
            goto fail;
         }
      } else if (tok[0] == '$') {
         item = ParseComparison(lx, tok);
         if (item == NULL) {
            goto fail;
         }
      } else if (Is(tok, "EXISTS")) {
         free(tok);
         item = ParseExists(lx, depth);
         if (item == NULL) {
            goto fail;
         }
      } else if (Is(tok, "and") || Is(tok, "or")) {
         uint32 op = Is(tok, "and") ? LOGIC_AND : LOGIC_OR;
         free(tok);
         if (node == NULL) {
            goto fail;
         }
         Cond *right = ParseCond(lx, depth + 1);
         if (right == NULL) {
            goto fail;
         }
         item = NewCond(COND_LOGICAL);
         if (item == NULL) {
            FreeCond(right);
            goto fail;
         }
         item->left = node;
         item->right = right;
         item->logicOp = op;
         node = NULL;   /* now owned by item */
      } else if (Is(tok, "not")) {
         free(tok);
         if (node != NULL) {
            goto fail;
         }
         item = ParseCond(lx, depth + 1);
         if (item == NULL) {
            goto fail;
         }
         item->negated = !item->negated;
      } else {
         /* Another keyword, or a token that starts no item. */
         free(tok);
         goto fail;
      }
      /* An item right after another replaces it. */
      FreeCond(node);
      node = item;
   }
   return node;

fail:
   FreeCond(node);
   return NULL;
}

int
Parse(VmdbQuery *q, const char *text)
{
   Lexer lx;
   memset(&lx, 0, sizeof lx);
   lx.len = strlen(text);
   lx.text = CopyN(text, lx.len);
   if (lx.text == NULL) {
      return VMDB_E_FAIL;
   }
   Source s = {NULL, NULL};
   bool ok = ExpectKeyword(&lx, "SELECT") && ExpectKeyword(&lx, "FROM") &&
             ParseSource(&lx, &s.path) && ExpectKeyword(&lx, "WHERE") &&
             (s.cond = ParseCond(&lx, 0)) != NULL;
   /* Whatever follows a ")" that closes nothing is ignored. */
   free(lx.pushed);
   free(lx.text);
   if (!ok) {
      FreeSourceFields(&s);
      return VMDB_E_FAIL;
   }
   q->parsed = s;
   return 0;
}


/*
 * Evaluation.
 */

/* The text as a signed 32-bit decimal number: leading white space and
 * one sign, up to the first non-digit, clamped to the range. */
int32
ToInt32(const char *s)
{
   long long v = strtoll(s, NULL, 10);
   if (v > INT32_MAX) {
      return INT32_MAX;
   }
   if (v < INT32_MIN) {
      return INT32_MIN;
   }
   return (int32)v;
}

/* A term's text: *owned receives a malloc'd copy for a path term (NULL
 * when unset), *text the text to compare. */
int
ReadTerm(const Term *t, VmdbCtx *ctx, char **owned, const char **text)
{
   *owned = NULL;
   if (t->kind == TERM_LITERAL) {
      *text = t->text;
      return 0;
   }
   int ret = Vmdb_AllocGet(ctx, NULL, t->text, owned);
   if (ret < 0) {
      return ret;
   }
   *text = *owned != NULL ? *owned : "";
   return 0;
}

int EvalSource(VmdbQuery *collect, const Source *src, VmdbCtx *ctx,
               uint64 *steps, Bool *found);

/* Takes one step of the run's budget; VMDB_E_FAIL once it is spent. */
int
Step(uint64 *steps)
{
   if (*steps == 0) {
      return VMDB_E_FAIL;
   }
   (*steps)--;
   return 0;
}

int
EvalCond(const Cond *c, VmdbCtx *ctx, uint64 *steps, Bool *holds)
{
   int ret = Step(steps);
   Bool result = FALSE;
   if (ret < 0) {
      return ret;
   }
   switch (c->kind) {
   case COND_COMPARE: {
      char *a = NULL;
      char *b = NULL;
      const char *ta;
      const char *tb;
      ret = ReadTerm(c->lhs, ctx, &a, &ta);
      if (ret >= 0) {
         ret = ReadTerm(c->rhs, ctx, &b, &tb);
      }
      if (ret >= 0) {
         switch (c->cmpOp) {
         case CMP_EQ: result = strcmp(ta, tb) == 0; break;
         case CMP_NE: result = strcmp(ta, tb) != 0; break;
         case CMP_LT: result = ToInt32(ta) < ToInt32(tb); break;
         default:     result = ToInt32(ta) > ToInt32(tb); break;
         }
      }
      free(a);
      free(b);
      break;
   }
   case COND_LOGICAL:
      ret = EvalCond(c->left, ctx, steps, &result);
      if (ret >= 0 && (c->logicOp == LOGIC_AND ? result : !result)) {
         ret = EvalCond(c->right, ctx, steps, &result);
      }
      break;
   default:
      ret = EvalSource(NULL, c->source, ctx, steps, &result);
      break;
   }
   if (ret < 0) {
      return ret;
   }
   *holds = c->negated ? !result : result;
   return 0;
}

int
AppendResult(VmdbQuery *q, const char *path)
{
   Result *r = static_cast<Result *>(calloc(1, sizeof *r));
   if (r == NULL || (r->path = CopyN(path, strlen(path))) == NULL) {
      free(r);
      return VMDB_E_NOMEM;
   }
   if (q->last != NULL) {
      q->last->next = r;
   } else {
      q->first = q->cursor = r;
   }
   q->last = r;
   return 0;
}

/*
 * EvalSource --
 *    Visits the elements of the parent of src->path (resolved against
 *    the current path). With collect, appends every element where the
 *    condition holds to its results; without, stops at the first one
 *    and sets *found. The current path is restored in every case. Each
 *    element visited takes a step of *steps; a collecting walk first adds
 *    VMDB_QUERY_STEPS_PER_ELEMENT for it.
 */
int
EvalSource(VmdbQuery *collect, const Source *src, VmdbCtx *ctx,
           uint64 *steps, Bool *found)
{
   char saved[VMDB_PATH_BUF_SIZE];
   char array[VMDB_PATH_BUF_SIZE];
   char elem[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];

   *found = FALSE;
   Vmdb_GetCurrentPath(ctx, saved);
   int ret = Vmdb_GetParent(ctx, src->path, array);
   if (ret >= 0) {
      ret = Vmdb_SetCurrentPath(ctx, array);
   }
   if (ret < 0) {
      return ret;
   }
   /* Back to the array by its absolute path after each element. */
   Vmdb_GetCurrentPath(ctx, array);
   strcpy(elem, "#");
   for (;;) {
      ret = Vmdb_GetNextSibling(ctx, elem, next);
      if (ret != 0) {
         break;
      }
      strcpy(elem, next);
      if (collect != NULL) {
         *steps += VMDB_QUERY_STEPS_PER_ELEMENT;
      }
      ret = Step(steps);
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(ctx, elem);
      }
      Bool holds = FALSE;
      if (ret >= 0) {
         ret = EvalCond(src->cond, ctx, steps, &holds);
      }
      if (ret >= 0 && holds) {
         if (collect != NULL) {
            char abs[VMDB_PATH_BUF_SIZE];
            Vmdb_GetCurrentPath(ctx, abs);
            ret = AppendResult(collect, abs);
         } else {
            *found = TRUE;
         }
      }
      if (ret >= 0) {
         ret = Vmdb_SetCurrentPath(ctx, array);
      }
      if (ret < 0 || *found) {
         break;
      }
   }
   if (ret == 1) {
      ret = 0;   /* the elements ran out */
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


/*
 * Dump.
 */

void
DumpTerm(const Term *t, std::string *out)
{
   if (t->kind == TERM_PATH) {
      *out += "$";
   }
   *out += t->text;
}

void
DumpCond(const Cond *c, std::string *out)
{
   if (c->negated) {
      *out += "(NOT ";
   }
   *out += "(";
   switch (c->kind) {
   case COND_LOGICAL:
      DumpCond(c->left, out);
      *out += c->logicOp == LOGIC_AND ? " AND " : " OR ";
      DumpCond(c->right, out);
      break;
   case COND_COMPARE: {
      static const char *const ops[] = {" = ", " < ", " > ", " != "};
      DumpTerm(c->lhs, out);
      *out += ops[c->cmpOp];
      DumpTerm(c->rhs, out);
      break;
   }
   default:
      *out += "EXISTS $";
      *out += c->source->path;
      *out += " WHERE ";
      DumpCond(c->source->cond, out);
      break;
   }
   *out += ")";
   if (c->negated) {
      *out += ")";
   }
}

} // namespace


VmdbQuery *
VmdbQuery_Alloc(void)
{
   return static_cast<VmdbQuery *>(calloc(1, sizeof(VmdbQuery)));
}


int
VmdbQuery_Parse(VmdbQuery *query, const char *text)
{
   if (query == NULL) {
      return VMDB_E_FAIL;
   }
   FreeSourceFields(&query->parsed);
   if (text == NULL) {
      return VMDB_E_FAIL;
   }
   return Parse(query, text);
}


int
VmdbQuery_Run(VmdbQuery *query, VmdbCtx *ctx)
{
   if (query == NULL || ctx == NULL || query->parsed.cond == NULL) {
      return VMDB_E_INVALIDARG;
   }
   FreeResults(query);
   Bool unused;
   uint64 steps = 0;
   return EvalSource(query, &query->parsed, ctx, &steps, &unused);
}


int
VmdbQuery_NextResult(VmdbQuery *query, char *buffer)
{
   Result *r = query != NULL ? query->cursor : NULL;
   if (r == NULL) {
      buffer[0] = '\0';
      return 1;
   }
   size_t n = strlen(r->path);
   if (n > VMDB_PATH_BUF_SIZE - 1) {
      n = VMDB_PATH_BUF_SIZE - 1;   /* a current path is never longer */
   }
   memcpy(buffer, r->path, n);
   buffer[n] = '\0';
   query->cursor = r->next;
   return 0;
}


void
VmdbQuery_Free(VmdbQuery *query)
{
   if (query != NULL) {
      FreeResults(query);
      FreeSourceFields(&query->parsed);
      free(query);
   }
}


void
VmdbQueryDumpCond(const VmdbQuery *query)
{
   std::string text;
   if (query == NULL || query->parsed.cond == NULL) {
      text = "(none)";
   } else {
      DumpCond(query->parsed.cond, &text);
   }
   Warning("%s\n", text.c_str());
}
