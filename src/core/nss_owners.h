/*
 * nss_owners.h: owners for NSS objects, arenas, NSS-allocated items and
 * strings, each released with its own NSS function, so that an early
 * return releases whatever a function took.
 */
#ifndef PKWRAP_CORE_NSS_OWNERS_H
#define PKWRAP_CORE_NSS_OWNERS_H

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prprf.h>
#include <secitem.h>
#include <secport.h>

#include <memory>

namespace pkwrap {

template <auto Destroy>
struct CallDestroy {
    template <class T>
    void operator()(T *p) const noexcept { Destroy(p); }
};

/* unique_ptr whose deleter is the NSS release function for that object */
template <class T, auto Destroy>
using NssPtr = std::unique_ptr<T, CallDestroy<Destroy>>;

inline void free_arena(PLArenaPool *arena) noexcept { PORT_FreeArena(arena, PR_FALSE); }
inline void free_secitem(SECItem *item) noexcept { SECITEM_FreeItem(item, PR_TRUE); }
inline void zfree_secitem(SECItem *item) noexcept { SECITEM_ZfreeItem(item, PR_TRUE); }
inline void destroy_context(PK11Context *ctx) noexcept { PK11_DestroyContext(ctx, PR_TRUE); }
inline void free_port_string(char *s) noexcept { PORT_Free(s); }
inline void free_smprintf_string(char *s) noexcept { PR_smprintf_free(s); }

using CertPtr = NssPtr<CERTCertificate, CERT_DestroyCertificate>;
using CertListPtr = NssPtr<CERTCertList, CERT_DestroyCertList>;
using SlotPtr = NssPtr<PK11SlotInfo, PK11_FreeSlot>;
using PrivateKeyPtr = NssPtr<SECKEYPrivateKey, SECKEY_DestroyPrivateKey>;
using PublicKeyPtr = NssPtr<SECKEYPublicKey, SECKEY_DestroyPublicKey>;
using SymKeyPtr = NssPtr<PK11SymKey, PK11_FreeSymKey>;
using ContextPtr = NssPtr<PK11Context, destroy_context>;
using ArenaPtr = NssPtr<PLArenaPool, free_arena>;
/* a SECItem allocated by NSS, structure included */
using SecItemPtr = NssPtr<SECItem, free_secitem>;
/* the same for one that may hold a secret: its octets are wiped first */
using ZeroedSecItemPtr = NssPtr<SECItem, zfree_secitem>;
/* strings from CERT_NameToAscii, CERT_GetCommonName, NSSBase64_EncodeItem ... */
using PortString = NssPtr<char, free_port_string>;
/* strings from PR_smprintf and CERT_GetOidString */
using SmprintfString = NssPtr<char, free_smprintf_string>;

/* A SECItem structure of our own whose octets NSS allocated. */
class SecItemContents {
public:
    SecItemContents() noexcept { item_.type = siBuffer; item_.data = nullptr; item_.len = 0; }
    SecItemContents(const SecItemContents &) = delete;
    SecItemContents &operator=(const SecItemContents &) = delete;
    ~SecItemContents() { SECITEM_FreeItem(&item_, PR_FALSE); }
    SECItem *get() noexcept { return &item_; }
    SECItem *operator->() noexcept { return &item_; }

private:
    SECItem item_;
};

}  // namespace pkwrap

#endif
