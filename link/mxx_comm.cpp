#include "mxx_comm.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "comm.h"

namespace
{

// One entry of the hook table. The dispatcher (transport thread) reads entries while a protocol
// (user-interface thread) adds them, so both fields are atomic; regular entries become visible
// through the release store of hookCount, the catch-all entry through the release store of its handler.
struct HookEntry {
    std::atomic<uint16_t> code;
    std::atomic<MXX_event_handler> handler;
};

// Per-connection state, handed to libcomm as the connection's user pointer.
struct ConnContext {
    int identified;
    void *user;
    MXX_parser parser; // rxBuffer, rxHeld, rxExpected, rxCollected
    int probeCount;
    // written by identification on the transport thread, read by transactions on the caller's thread
    std::atomic<int32_t> tries;
    int deviceType;
    MXX_probe_proc probe;
    MXX_probe_test_proc probeTest;
    MXX_identified_proc onIdentified;
    MXX_conn_error_proc onConnectionError;
    MXX_closed_proc onClosed;
    std::atomic<int> hookCount;
    HookEntry hooks[MXX_HOOK_SLOTS];
};

const int kCatchAllIndex = MXX_HOOK_SLOTS - 1;

// Contexts not yet freed. A context is freed on the transport thread (close event) while another
// thread may just have found it through libcomm; such a thread uses it only while holding
// liveLock and after seeing it here.
std::mutex liveLock;
std::unordered_set<ConnContext *> liveContexts;

MXX_idle_proc idleProc = nullptr;

ConnContext *findContext(int connId)
{
    int cursor = 0;
    int id = -1;
    void *user = nullptr;
    comm_data_cntr_init(&cursor);
    while (comm_get_data(&cursor, &id, &user)) {
        if (id == connId) {
            return static_cast<ConnContext *>(user);
        }
    }
    return nullptr;
}

// Runs fn on the live context of connId under liveLock; false when there is none.
template <typename Fn> bool withContext(int connId, Fn fn)
{
    ConnContext *ctx = findContext(connId);
    if (!ctx) {
        return false;
    }
    std::lock_guard<std::mutex> lock(liveLock);
    if (liveContexts.count(ctx) == 0) {
        return false;
    }
    fn(ctx);
    return true;
}

void freeContext(ConnContext *ctx)
{
    {
        std::lock_guard<std::mutex> lock(liveLock);
        liveContexts.erase(ctx);
    }
    delete ctx;
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void dispatch(int connId, ConnContext *ctx, MXX_frame *frame)
{
    char *context = reinterpret_cast<char *>(ctx);
    if (!ctx->identified && ctx->probeTest) {
        if (ctx->probeTest(connId, frame, &ctx->deviceType, ctx->probeCount)) {
            ctx->identified = 1;
            if (ctx->onIdentified) {
                ctx->onIdentified(connId, context, ctx->deviceType, ctx->user);
            }
            comm_signal_connected(connId);
        }
    }
    const uint16_t code = frame->code;
    const int count = ctx->hookCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const MXX_event_handler handler = ctx->hooks[i].handler.load(std::memory_order_relaxed);
        if (handler && ctx->hooks[i].code.load(std::memory_order_relaxed) == code) {
            handler(connId, context, frame, ctx->user);
            return;
        }
    }
    HookEntry &last = ctx->hooks[kCatchAllIndex];
    const MXX_event_handler catchAll = last.handler.load(std::memory_order_acquire);
    if (catchAll && last.code.load(std::memory_order_relaxed) == MXX_HOOK_CATCH_ALL) {
        catchAll(connId, context, frame, ctx->user);
    }
}

struct SinkTarget {
    int connId;
    ConnContext *ctx;
};

void onFrame(void *user, const MXX_frame *frame, int frameLength)
{
    SinkTarget *target = static_cast<SinkTarget *>(user);
    // the frame lives in the context's own receive buffer, which handlers may use freely
    MXX_frame *f = const_cast<MXX_frame *>(frame);
    dispatch(target->connId, target->ctx, f);
    comm_fill_rsp_buff(target->connId, f->code, reinterpret_cast<const char *>(f), frameLength);
}

// Copies what a reply frame of stored bytes says into the caller's optional outputs.
void readReply(const char *stored, int storedLength, void *reply, int replyCapacity, int *replyLength,
               int *replyValue, int *replyStatus, bool takePayload)
{
    const uint8_t *f = reinterpret_cast<const uint8_t *>(stored);
    if (storedLength < MXX_HEADER_SIZE) {
        return;
    }
    if (replyValue) {
        *replyValue = le16(f + 8);
    }
    if (replyStatus) {
        *replyStatus = f[10];
    }
    const int payloadLength = storedLength - (MXX_HEADER_SIZE + 1);
    if (takePayload && f[10] == 0 && payloadLength > 0 && payloadLength <= replyCapacity && reply) {
        std::memcpy(reply, f + MXX_HEADER_SIZE, static_cast<size_t>(payloadLength));
        if (replyLength) {
            *replyLength = payloadLength;
        }
    }
}

// The reply slot holds the largest frame the parser accepts, so every reply arrives whole. Refusal
// and busy replies are read for their header only; a long payload cut off there loses nothing.
enum { kReplySlotSize = MXX_RX_BUFFER_SIZE, kSmallSlotSize = 1024 };
static_assert(kReplySlotSize >= MXX_HEADER_SIZE + MXX_MAX_LENGTH, "the reply slot holds the largest frame");

} // namespace

int MXX_init(MXX_idle_proc idle, MXX_usb_changed_proc usbChanged, void *user)
{
    if (comm_init() != 0) {
        return -1;
    }
    idleProc = idle;
    return comm_usb_register(usbChanged, user);
}

int MXX_shut()
{
    comm_usb_deregister();
    comm_shut();
    idleProc = nullptr;
    return 0;
}

int MXX_connect(const char *connString, int *connId, MXX_identified_proc onIdentified,
                MXX_conn_error_proc onConnectionError, MXX_closed_proc onClosed, MXX_probe_proc probe,
                MXX_probe_test_proc probeTest, void *user)
{
    if (!connString || !*connString || !connId) {
        return -1;
    }
    ConnContext *ctx = new ConnContext();
    ctx->identified = 0;
    ctx->user = user;
    MXX_parser_reset(&ctx->parser);
    ctx->probeCount = 0;
    ctx->tries.store(1);
    ctx->deviceType = 0;
    ctx->probe = probe;
    ctx->probeTest = probeTest;
    ctx->onIdentified = onIdentified;
    ctx->onConnectionError = onConnectionError;
    ctx->onClosed = onClosed;
    ctx->hookCount.store(0);
    {
        std::lock_guard<std::mutex> lock(liveLock);
        liveContexts.insert(ctx);
    }
    if (comm_connect(connId, connString, MXX_event_proc, 4096, 200, ctx) != 0) {
        freeContext(ctx);
        return -1;
    }
    return 0;
}

int MXX_disconnect(int connId)
{
    return comm_disconnect(connId);
}

int MXX_get_conn_state_id(int connId)
{
    return comm_get_state(connId);
}

int MXX_event_proc(int connId, unsigned kind, const char *bytes, int length, void *context)
{
    ConnContext *ctx = static_cast<ConnContext *>(context);
    if (!ctx) {
        return 0;
    }
    switch (kind & 0xFF) {
    case COMM_EV_OPENED:
        if (ctx->probe && ctx->probe(connId, ctx->probeCount) != 0) {
            return -1;
        }
        return 0;
    case COMM_EV_ERROR:
        if (ctx->onConnectionError) {
            ctx->onConnectionError(connId, reinterpret_cast<char *>(ctx), ctx->user);
        }
        return 0;
    case COMM_EV_CLOSED:
        if (ctx->onClosed) {
            ctx->onClosed(connId, reinterpret_cast<char *>(ctx), ctx->user);
        }
        freeContext(ctx);
        return 0;
    case COMM_EV_DATA:
        if (bytes && length > 0) {
            SinkTarget target{connId, ctx};
            MXX_parser_feed(&ctx->parser, reinterpret_cast<const uint8_t *>(bytes),
                            static_cast<size_t>(length), onFrame, &target);
        }
        return 0;
    case COMM_EV_IDLE:
        if (ctx->identified) {
            // a frame interrupted by a pause is never completed: drop it
            MXX_parser_reset(&ctx->parser);
            return 0;
        }
        if (ctx->probeCount > 5) {
            // identification failed; still release whoever waits for the connect phase
            comm_signal_connected(connId);
            return -1;
        }
        if (ctx->probe && ctx->probe(connId, ctx->probeCount) != 0) {
            return -1;
        }
        ++ctx->probeCount;
        return 0;
    default:
        return 0;
    }
}

int MXX_hook_async_event(int connId, unsigned short code, MXX_event_handler handler)
{
    int result = 0;
    withContext(connId, [&](ConnContext *ctx) {
        // liveLock also keeps registrations from two threads apart; the dispatcher takes no lock
        const int count = ctx->hookCount.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) {
            if (ctx->hooks[i].code.load(std::memory_order_relaxed) == code &&
                ctx->hooks[i].handler.load(std::memory_order_relaxed) == handler) {
                return;
            }
        }
        HookEntry &last = ctx->hooks[kCatchAllIndex];
        const bool lastInUse = last.handler.load(std::memory_order_relaxed) != nullptr;
        if (count > kCatchAllIndex || (count == kCatchAllIndex && lastInUse)) {
            result = -1;
            return;
        }
        if (code == MXX_HOOK_CATCH_ALL) {
            last.code.store(MXX_HOOK_CATCH_ALL, std::memory_order_relaxed);
            last.handler.store(handler, std::memory_order_release);
            return;
        }
        ctx->hooks[count].code.store(code, std::memory_order_relaxed);
        ctx->hooks[count].handler.store(handler, std::memory_order_relaxed);
        ctx->hookCount.store(count + 1, std::memory_order_release);
    });
    return result;
}

int MXX_set_cmd_num_try(int connId, int tries)
{
    withContext(connId, [&](ConnContext *ctx) { ctx->tries.store(tries); });
    return 0;
}

int MXX_send_cmd(int connId, int code, const void *request, unsigned short requestLength, void *reply,
                 int replyCapacity, int *replyLength, int *replyValue, int *replyStatus, int timeoutMs,
                 int waitReply)
{
    if (requestLength > MXX_MAX_REQUEST_PAYLOAD || (requestLength > 0 && !request)) {
        // the 16-bit length field cannot describe this request
        return COMM_ERR_ARG;
    }
    int tries = 1;
    withContext(connId, [&](ConnContext *ctx) { tries = ctx->tries.load(); });

    std::vector<uint8_t> frame(static_cast<size_t>(requestLength) + MXX_HEADER_SIZE + 1);
    const size_t frameSize = MXX_build_frame(frame.data(), static_cast<uint16_t>(code), request,
                                             requestLength, static_cast<uint16_t>(timeoutMs), 0);
    const char *frameBytes = reinterpret_cast<const char *>(frame.data());

    if (tries <= 0) {
        return 0;
    }
    if (!waitReply) {
        return comm_write(connId, frameBytes, static_cast<int>(frameSize), 0, timeoutMs);
    }

    std::unique_ptr<char[]> replySlot(new char[kReplySlotSize]);
    std::unique_ptr<char[]> refusedSlot(new char[kSmallSlotSize]);
    std::unique_ptr<char[]> busySlot(new char[kSmallSlotSize]);
    auto arm = [&] {
        comm_hook_response(connId, code + MXX_REPLY_OFFSET, replySlot.get(), kReplySlotSize, MXX_CODE_REFUSED,
                           refusedSlot.get(), kSmallSlotSize, MXX_CODE_BUSY, busySlot.get(), kSmallSlotSize);
    };
    arm();

    // a unit that stays busy for every attempt never carried the command out: no reply in time
    int result = MXX_NO_REPLY;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            // empty the slots so the busy reply of the last attempt is not seen again
            arm();
        }
        const int written = comm_write(connId, frameBytes, static_cast<int>(frameSize), 0, timeoutMs);
        if (written != 0) {
            result = written;
            break;
        }
        int len1 = 0, len2 = 0, len3 = 0;
        comm_wait_response(connId, &len1, &len2, &len3, timeoutMs);
        if (len1 > 0) {
            if (!MXX_frame_complete(replySlot.get(), len1)) {
                // a shortened reply must never pass for the unit's data
                result = MXX_CUT_REPLY;
                break;
            }
            readReply(replySlot.get(), len1, reply, replyCapacity, replyLength, replyValue, replyStatus,
                      true);
            result = static_cast<uint8_t>(replySlot[10]) == 0 ? MXX_OK : MXX_REFUSED;
            break;
        }
        if (len2 > 0) {
            readReply(refusedSlot.get(), len2, nullptr, 0, nullptr, replyValue, replyStatus, false);
            result = MXX_REFUSED;
            break;
        }
        if (len3 > 0) {
            readReply(busySlot.get(), len3, nullptr, 0, nullptr, replyValue, replyStatus, false);
            if (len3 >= MXX_HEADER_SIZE && busySlot[10] != 0) {
                result = MXX_REFUSED;
                break;
            }
            continue;
        }
        result = MXX_NO_REPLY;
        break;
    }
    comm_unhook_response(connId);
    return result;
}

int MXX_list_usb_devices(char *names, int max, int *count)
{
    if (!names || !count || max < 0) {
        return -1;
    }
    *count = 0;
    const int result = comm_list_devices_usb(0, names, max, count, "", "", 0x1781, 0x1781, 0x0C45, 0x0C4D);
    std::vector<char> other(static_cast<size_t>(max) * COMM_CONN_STRING_SIZE);
    int n = 0;
    comm_list_devices_ftdi(0, other.data(), max, &n, "", "", 0x1781, 0x0C44);
    for (int i = 0; i < n && *count < max; ++i) {
        std::memcpy(names + static_cast<size_t>(*count) * COMM_CONN_STRING_SIZE,
                    other.data() + static_cast<size_t>(i) * COMM_CONN_STRING_SIZE, COMM_CONN_STRING_SIZE);
        ++*count;
    }
    return result;
}
