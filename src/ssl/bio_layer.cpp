/*
 * bio_layer.cpp: the NSPR layers below NSS's SSL layer.
 *
 * The buffer layer is a stub with no layer below it, the way NSS's own
 * tests put SSL over memory: recv hands out what the buffers hold and
 * says "would block" when they are empty (EOF once incoming has seen
 * write_eof), send appends.  NSS also asks the bottom for the peer's
 * address (its client session cache keys on it) and whether it blocks;
 * both are answered here.
 *
 * The socket guard passes everything through to the TCP socket except
 * shutdown (NSS shuts the socket's sending side down after close_notify,
 * which unwrap() must not do to a socket it hands back) and the addresses
 * of a Unix-domain socket, which NSPR cannot show.
 */
#include "bio_layer.h"

#include <cstring>

#include <prnetdb.h>

namespace pkssl {

namespace {

BioBuffers *buffers_of(PRFileDesc *fd) noexcept { return reinterpret_cast<BioBuffers *>(fd->secret); }

PRInt32 bio_recv(PRFileDesc *fd, void *buf, PRInt32 amount, PRIntn, PRIntervalTime) noexcept
{
    BioBuffers *b = buffers_of(fd);
    size_t available = b->in.size() - b->in_pos;
    if (available == 0) {
        if (b->in_eof)
            return 0;
        PR_SetError(PR_WOULD_BLOCK_ERROR, 0);
        return -1;
    }
    size_t n = available < static_cast<size_t>(amount) ? available : static_cast<size_t>(amount);
    std::memcpy(buf, b->in.data() + b->in_pos, n);
    b->in_pos += n;
    if (b->in_pos == b->in.size()) {
        b->in.clear();
        b->in_pos = 0;
    }
    return static_cast<PRInt32>(n);
}

PRInt32 bio_read(PRFileDesc *fd, void *buf, PRInt32 amount) noexcept
{
    return bio_recv(fd, buf, amount, 0, PR_INTERVAL_NO_WAIT);
}

PRInt32 bio_send(PRFileDesc *fd, const void *buf, PRInt32 amount, PRIntn, PRIntervalTime) noexcept
{
    try {
        buffers_of(fd)->out.append(static_cast<const char *>(buf), static_cast<size_t>(amount));
    } catch (...) {
        PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
        return -1;
    }
    return amount;
}

PRInt32 bio_write(PRFileDesc *fd, const void *buf, PRInt32 amount) noexcept
{
    return bio_send(fd, buf, amount, 0, PR_INTERVAL_NO_WAIT);
}

PRStatus bio_close(PRFileDesc *fd) noexcept
{
    fd->secret = nullptr;
    fd->dtor(fd);
    return PR_SUCCESS;
}

PRStatus bio_shutdown(PRFileDesc *, PRIntn) noexcept { return PR_SUCCESS; }

PRInt16 bio_poll(PRFileDesc *, PRInt16 in_flags, PRInt16 *out_flags) noexcept
{
    *out_flags = 0;
    return in_flags;
}

PRStatus bio_address(PRFileDesc *, PRNetAddr *addr) noexcept
{
    // One fixed loopback address: the client session cache then tells
    // peers apart by the host name alone.
    PR_SetNetAddr(PR_IpAddrLoopback, PR_AF_INET, 0, addr);
    return PR_SUCCESS;
}

PRStatus bio_getsocketoption(PRFileDesc *, PRSocketOptionData *data) noexcept
{
    if (data->option == PR_SockOpt_Nonblocking) {
        data->value.non_blocking = PR_TRUE;
        return PR_SUCCESS;
    }
    PR_SetError(PR_OPERATION_NOT_SUPPORTED_ERROR, 0);
    return PR_FAILURE;
}

/* The default methods forward to the layer below, which a bottom layer
 * does not have: NSS's calls that reach these are answered here. */
PRStatus bio_setsocketoption(PRFileDesc *, const PRSocketOptionData *) noexcept { return PR_SUCCESS; }

PRStatus bio_fsync(PRFileDesc *) noexcept { return PR_SUCCESS; }

PRInt32 bio_available(PRFileDesc *fd) noexcept
{
    BioBuffers *b = buffers_of(fd);
    return static_cast<PRInt32>(b->in.size() - b->in_pos);
}

PRInt64 bio_available64(PRFileDesc *fd) noexcept { return bio_available(fd); }

PRInt32 bio_writev(PRFileDesc *fd, const PRIOVec *iov, PRInt32 size, PRIntervalTime) noexcept
{
    PRInt32 total = 0;
    for (PRInt32 i = 0; i < size; i++) {
        if (bio_send(fd, iov[i].iov_base, iov[i].iov_len, 0, PR_INTERVAL_NO_WAIT) < 0)
            return -1;
        total += iov[i].iov_len;
    }
    return total;
}

PRStatus guard_shutdown(PRFileDesc *, PRIntn) noexcept { return PR_SUCCESS; }

/* A Unix-domain socket (socketpair()) has no address NSPR can show; NSS
 * wants one for its session cache, and gets loopback. */
template <PRStatus (*PRIOMethods::*Get)(PRFileDesc *, PRNetAddr *)>
PRStatus guard_address(PRFileDesc *fd, PRNetAddr *addr) noexcept
{
    if ((fd->lower->methods->*Get)(fd->lower, addr) == PR_SUCCESS) {
        if (addr->raw.family == PR_AF_INET || addr->raw.family == PR_AF_INET6)
            return PR_SUCCESS;
    } else if (PR_GetError() != PR_ADDRESS_NOT_SUPPORTED_ERROR) {
        return PR_FAILURE;
    }
    return bio_address(fd, addr);
}

struct Layers {
    PRDescIdentity bio_identity;
    PRIOMethods bio_methods;
    PRDescIdentity guard_identity;
    PRIOMethods guard_methods;

    Layers() noexcept
    {
        bio_identity = PR_GetUniqueIdentity("pkwrap.ssl.bio");
        bio_methods = *PR_GetDefaultIOMethods();
        bio_methods.file_type = PR_DESC_LAYERED;
        bio_methods.recv = bio_recv;
        bio_methods.read = bio_read;
        bio_methods.send = bio_send;
        bio_methods.write = bio_write;
        bio_methods.close = bio_close;
        bio_methods.shutdown = bio_shutdown;
        bio_methods.poll = bio_poll;
        bio_methods.getpeername = bio_address;
        bio_methods.getsockname = bio_address;
        bio_methods.getsocketoption = bio_getsocketoption;
        bio_methods.setsocketoption = bio_setsocketoption;
        bio_methods.fsync = bio_fsync;
        bio_methods.available = bio_available;
        bio_methods.available64 = bio_available64;
        bio_methods.writev = bio_writev;
        guard_identity = PR_GetUniqueIdentity("pkwrap.ssl.guard");
        guard_methods = *PR_GetDefaultIOMethods();
        guard_methods.shutdown = guard_shutdown;
        guard_methods.getpeername = guard_address<&PRIOMethods::getpeername>;
        guard_methods.getsockname = guard_address<&PRIOMethods::getsockname>;
    }
};

const Layers &layers() noexcept
{
    static const Layers instance;
    return instance;
}

}  // namespace

PRFileDesc *bio_layer_new(BioBuffers *buffers) noexcept
{
    const Layers &l = layers();
    PRFileDesc *fd = PR_CreateIOLayerStub(l.bio_identity, &l.bio_methods);
    if (fd != nullptr)
        fd->secret = reinterpret_cast<PRFilePrivate *>(buffers);
    return fd;
}

PRStatus socket_guard_push(PRFileDesc *tcp) noexcept
{
    const Layers &l = layers();
    PRFileDesc *guard = PR_CreateIOLayerStub(l.guard_identity, &l.guard_methods);
    if (guard == nullptr)
        return PR_FAILURE;
    if (PR_PushIOLayer(tcp, PR_TOP_IO_LAYER, guard) != PR_SUCCESS) {
        guard->dtor(guard);
        return PR_FAILURE;
    }
    return PR_SUCCESS;
}

int bio_fill(BioBuffers &b) noexcept
{
    PyRef data = PyRef::steal(PyObject_CallMethod(b.incoming, "read", nullptr));
    if (!data)
        return -1;
    if (!PyBytes_Check(data.get())) {
        PyErr_SetString(PyExc_TypeError, "incoming.read() did not return bytes");
        return -1;
    }
    try {
        b.in.append(PyBytes_AS_STRING(data.get()), static_cast<size_t>(PyBytes_GET_SIZE(data.get())));
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
    PyRef eof = PyRef::steal(PyObject_GetAttrString(b.incoming, "eof"));
    if (!eof)
        return -1;
    int is_eof = PyObject_IsTrue(eof.get());
    if (is_eof < 0)
        return -1;
    b.in_eof = is_eof != 0;
    return 0;
}

int bio_flush(BioBuffers &b) noexcept
{
    if (b.out.empty())
        return 0;
    PyRef data = PyRef::steal(
        PyBytes_FromStringAndSize(b.out.data(), static_cast<Py_ssize_t>(b.out.size())));
    if (!data)
        return -1;
    b.out.clear();
    PyRef r = PyRef::steal(PyObject_CallMethod(b.outgoing, "write", "O", data.get()));
    return r ? 0 : -1;
}

}  // namespace pkssl
