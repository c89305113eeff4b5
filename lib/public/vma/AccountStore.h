/* vma/AccountStore.h --
 *    Per-user secrets of accounts and locations of certificate files,
 *    kept scrambled in the XML file ".vma-passwd" of the user's home
 *    directory (the current directory when HOME is unset or empty).
 *
 *    Scrambling is an exclusive-or with one byte, a setting of this
 *    library: it hides values from a casual look, it does not protect
 *    them. Every operation loads the whole file and rewrites it for a
 *    change, without locking: concurrent changes can be lost.
 *
 *    Account keys (the account name without its first character) and
 *    certificate names become element and file names: only letters,
 *    digits, "_" and "-" are accepted (the loader's element names hold
 *    no "." and read ":" as a prefix), and the operations on any other
 *    name fail.
 */
#ifndef VMA_ACCOUNTSTORE_H
#define VMA_ACCOUNTSTORE_H

#include <stdint.h>

#include "vma/Interface.h"
#include "vma/StringRef.h"

namespace vma {
namespace Crypto {

/* The scrambling byte of a new process. Files written under one value
 * read back only under the same value. */
enum { ACCOUNT_SCRAMBLE_DEFAULT = 0x5A };

/* The scrambling byte in force, and its change (process-wide). */
uint8_t GetAccountScrambleByte();
void SetAccountScrambleByte(uint8_t value);

/*
 * Every operation returns false for a name without a valid key, a
 * missing entry, or an account or certificate file that cannot be
 * created or opened. Read and parse errors of the account file and
 * write errors when saving it throw (IO::IOException* and the loader's
 * exceptions).
 */
class AccountStore : public virtual Interface {
public:
   ~AccountStore() override {}

   /* secret receives an owned copy of the stored bytes. extra is
    * accepted and ignored. */
   virtual bool GetAccountSecret(const char *name, const char *extra,
                                 StringRef &secret) = 0;
   /* Stores secret's bytes (any values) under the account; an empty
    * secret stores nothing. */
   virtual bool SetAccountSecret(const char *name, const char *extra,
                                 const StringRef &secret) = 0;
   virtual bool RemoveAccount(const char *name) = 0;
   /* data receives a new[] array of the certificate's length bytes (free
    * with DeleteChars). */
   virtual bool GetCertificate(const char *name, char *&data, int &length) = 0;
   /* Replaces the certificate file (HOME/name, mode 0600; a link there
    * is removed, not followed) and records its path. */
   virtual bool SetCertificate(const char *name, const char *data, int length) = 0;
};

/* A new store; the caller owns it. */
AccountStore *NewAccountStore();

} // namespace Crypto
} // namespace vma

#endif
