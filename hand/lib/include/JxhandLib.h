/* JxhandLib: servo protocol of the JxHand's six motor controllers over CAN and CAN FD.
 *
 * The library owns no bus, thread or timer. The host gives it a transmit function, a tick
 * counter that the host advances, and every frame it receives (JxCanServoLibRcvMsg). A command
 * arms a one-shot hook for its reply, hands the request to the transmit function and busy-waits
 * against the tick until the reply is in, the hook expires or the time-out passes.
 *
 * This header is C11 and C++; every record below is part of the binary interface, with its
 * layout per pointer width checked at compile time.
 *
 * Threads. The library has none of its own and takes no lock; it may be called from these:
 *  - One receive thread at a time: JxCanServoLibRcvMsg (and MatchHook / MatchListen). It never
 *    blocks and allocates nothing.
 *  - One command thread at a time: every command and the frame functions Transmit,
 *    TransmitNone and Receive. A command busy-waits on this thread; commands from several
 *    threads on one bus object must be serialised by the host.
 *  - Callbacks run on the receive thread, after their entry has been released. They may call
 *    AddHook, DeleteHook, AddListen, DeleteListen and GetServoUpdateInfo, but no command and no
 *    Receive (a wait there would hold up the very frames it waits for). A hook's entry is
 *    already free (and may be reused) when its callback runs: read the frame, not the entry.
 *  - Any other host thread, besides the two above: AddHook, DeleteHook, AddListen,
 *    DeleteListen and GetServoUpdateInfo. Registrars claim a free entry atomically, and a wait
 *    is decided by its own registration, never by whoever holds its slot later (see "Outcome of
 *    a hook" below).
 *  - JxCanServoBusInit and JxCanServoBusDeInit only while no other thread uses the bus object.
 * The bytes these threads share (each entry's active and ttl, its pattern and callback
 * pointers, a hook pattern's outcome byte, the tick) are accessed atomically inside the library;
 * a host that writes the tick from another thread should store it atomically too (e.g.
 * std::atomic_ref<uint16_t>). While a received frame is being compared with an entry, or an
 * entry is being filled or removed, its active byte reads JX_ENTRY_BUSY (2) for a moment; a host
 * reading its tables must treat it as "in use".
 *
 * Outcome of a hook. A table slot is reused as soon as its hook has been answered, has expired
 * or has been removed, so the slot cannot say what became of an earlier registration. Each hook
 * registration therefore keeps its outcome in its own pattern: byte JX_PATTERN_OUTCOME_BYTE of
 * the pattern record (the first of the three padding bytes after data, which no field uses) is
 * set to JX_HOOK_PENDING when the hook is armed, and to JX_HOOK_ANSWERED (after the reply has
 * been copied into the pattern) or JX_HOOK_EXPIRED by the receive thread. A reply is copied into
 * the pattern field by field (id, len, data), never over that byte. Every wait (the commands,
 * Receive) decides by it: 0 only when its own pattern was answered; 251 when its own hook
 * expired; otherwise it waits until the time-out (250), also when its hook was removed by
 * another thread. A pattern that is waited for must therefore be armed in one entry at a time.
 */
#ifndef JXHANDLIB_H
#define JXHANDLIB_H

#include <stddef.h>
#include <stdint.h>

/* Exports: every name below is exported from the builds that list it, with C linkage, the
 * platform's default calling convention (cdecl on 32-bit Windows) and its plain name. */
#if defined(_WIN32)
#define JXHAND_CALL __cdecl
#if defined(JXHAND_BUILDING)
#define JXHAND_EXPORT __declspec(dllexport)
#else
#define JXHAND_EXPORT
#endif
#else
#define JXHAND_CALL
#if defined(JXHAND_BUILDING)
#define JXHAND_EXPORT __attribute__((visibility("default")))
#else
#define JXHAND_EXPORT
#endif
#endif

/* Every build exports JXHAND_API functions. JXHAND_LINUX_API ones (frame functions and reply
 * parsers) are exported by the Linux builds only; a Windows build compiles them in but keeps
 * them internal. On Linux the export set of each library is fixed by its version script. */
#define JXHAND_API JXHAND_EXPORT
#if defined(_WIN32)
#define JXHAND_LINUX_API
#else
#define JXHAND_LINUX_API JXHAND_EXPORT
#endif
/* Commands that only the 32-bit Windows set carries among the Windows builds (on Linux the
 * version scripts decide). */
#if defined(_WIN32) && !defined(_WIN64)
#define JXHAND_WIN32_API JXHAND_EXPORT
#elif defined(_WIN32)
#define JXHAND_WIN32_API
#else
#define JXHAND_WIN32_API JXHAND_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes (one unsigned byte, shared by every command) ------------------------- */
enum {
  JX_RESULT_OK = 0,          /* success; with time-out 0: the request was handed over */
  JX_RESULT_TIMEOUT = 250,   /* no reply within the time-out */
  JX_RESULT_REFUSED = 251,   /* hook expired, reply refused the request, or argument refused */
  JX_RESULT_MISMATCH = 253,  /* the reply does not answer the request */
  JX_RESULT_TX_FAILED = 254, /* the transmit function returned JX_TRANSMIT_FAILED */
  JX_RESULT_BAD_BUS = 255    /* null bus, no free hook entry, or bad frame-function argument */
};

enum {
  JX_TRANSMIT_FAILED = 0xFF, /* what a transmit function returns when the frame was not sent */
  JX_HOOK_TTL = 255,         /* life of a fresh hook, in examined foreign frames */
  JX_REPLY_ID_BASE = 0x100,  /* replies come under 0x100 + motor ID; 0x100 alone: wildcard hook */
  JX_FRAME_DATA_MAX = 64,
  JX_VERSION_TEXT_SIZE = 30 /* bytes GetJxCanServoLibVersion writes */
};

/* Values of HookItem.active and ListenItem.active. */
enum { JX_ENTRY_FREE = 0, JX_ENTRY_ARMED = 1, JX_ENTRY_BUSY = 2 };

/* The outcome byte of a hook's pattern (see "Outcome of a hook" above): its offset in CanMsg
 * and its values. */
enum {
  JX_PATTERN_OUTCOME_BYTE = 69,
  JX_HOOK_PENDING = 0,
  JX_HOOK_ANSWERED = 1,
  JX_HOOK_EXPIRED = 2
};

/* ---- Records ----------------------------------------------------------------------------- */

/* One CAN or CAN FD frame. Always passed by value; only hook and listener patterns are held by
 * pointer. len counts the valid bytes of data (a received len above 64 is taken as 64). */
typedef struct CanMsg {
  uint32_t id;
  uint8_t len;
  uint8_t data[64];
} CanMsg;

typedef uint8_t(JXHAND_CALL* TransmitCallback)(CanMsg frame);
/* Called with the matching frame and the address of the HookItem or ListenItem it matched.
 * A hook's entry is already free (and may be reused) when its callback runs. */
typedef void(JXHAND_CALL* MsgCallback)(CanMsg msg, void* entry);

typedef struct HookItem {
  uint8_t active; /* JX_ENTRY_ARMED while waiting for its reply */
  uint8_t ttl;    /* 255 when armed, lowered per examined foreign frame; 0 = expired */
  CanMsg* msg;    /* pattern (id, data[0]); the reply is copied into it */
  MsgCallback callback;
} HookItem;

typedef struct ListenItem {
  uint8_t active;
  uint8_t ttl;
  CanMsg* msg;
  MsgCallback callback;
  uint8_t servo_data[64]; /* data[0..63] of the last matching servo-data reply */
  void* reserved;         /* keeps the entry stride at 96 bytes (64-bit) and 80 bytes (32-bit) */
} ListenItem;

/* The bus object: allocated zero-filled by the host, which may preset hook_count, listen_count
 * and (handing them over to the library's heap) the table pointers. */
typedef struct JxCanServoBus {
  uint16_t* tick;       /* host's tick counter, 0 to tick_period - 1; read only */
  uint16_t tick_period; /* the value at which the counter wraps to 0 */
  uint16_t hook_count;
  uint16_t listen_count;
  HookItem* hooks;
  ListenItem* listens;
  TransmitCallback transmit;
} JxCanServoBus;

/* data[0..63] of a servo-data reply (codes 0xA0, 0xA1, 0xA6, 0xA9, 0xAA and the update-rate
 * command). The first eight bytes are a ServoStatusSlot. */
typedef struct ServoInfo {
  uint8_t data[64];
} ServoInfo;

/* Byte 0 command code, byte 1 status; then, read as one little-endian 64-bit word, position
 * (bits 16-27), velocity (28-39), current (40-51) and force (52-63), 12 bits each. Bytes, not a
 * wider integer, so the record has alignment 1 on every target. */
typedef struct ServoStatusSlot {
  uint8_t bytes[8];
} ServoStatusSlot;

static inline uint16_t JxSlot_Position(const ServoStatusSlot* s) {
  return (uint16_t)(s->bytes[2] | ((s->bytes[3] & 0x0F) << 8));
}
static inline uint16_t JxSlot_Velocity(const ServoStatusSlot* s) {
  return (uint16_t)((s->bytes[3] >> 4) | (s->bytes[4] << 4));
}
static inline uint16_t JxSlot_Current(const ServoStatusSlot* s) {
  return (uint16_t)(s->bytes[5] | ((s->bytes[6] & 0x0F) << 8));
}
static inline uint16_t JxSlot_Force(const ServoStatusSlot* s) {
  return (uint16_t)((s->bytes[6] >> 4) | (s->bytes[7] << 4));
}

/* ---- Bus object and tables -------------------------------------------------------------- */

/* 0 on success; 255 for a null bus, transmit or tick, a tick period of 0, or an allocation
 * failure (then the object holds no table). Tables come from malloc and are released with free
 * by JxCanServoBusDeInit, also tables the host handed over. */
JXHAND_API uint8_t JXHAND_CALL JxCanServoBusInit(JxCanServoBus* bus, TransmitCallback transmit,
                                                 uint16_t* tick, uint16_t tick_period);
JXHAND_API void JXHAND_CALL JxCanServoBusDeInit(JxCanServoBus* bus);
/* Slot index, or -1 (null bus or pattern, table full). Sets the pattern's outcome byte to
 * JX_HOOK_PENDING. */
JXHAND_API int JXHAND_CALL AddHook(JxCanServoBus* bus, CanMsg* pattern, MsgCallback callback);
/* 0 removed, -1 not found. Removes only an armed registration of this very pattern, checked
 * while the entry is claimed: a registration that was answered, expired or removed meanwhile
 * (and whatever took its slot since) is not found. Once it returns, nothing writes into the
 * pattern any more. */
JXHAND_API int JXHAND_CALL DeleteHook(JxCanServoBus* bus, CanMsg* pattern);
JXHAND_API int JXHAND_CALL AddListen(JxCanServoBus* bus, CanMsg* pattern, MsgCallback callback);
/* As DeleteHook, on the listen table. */
JXHAND_API int JXHAND_CALL DeleteListen(JxCanServoBus* bus, CanMsg* pattern);
/* Writes exactly JX_VERSION_TEXT_SIZE bytes. */
JXHAND_API void JXHAND_CALL GetJxCanServoLibVersion(char* text);

/* ---- Reply dispatch ----------------------------------------------------------------------- */

/* 255 for a null bus, else 0. Completes the first matching hook or, if none, feeds the first
 * matching listener; ages the entries it passed. Call from one receive thread at a time. */
JXHAND_API uint8_t JXHAND_CALL JxCanServoLibRcvMsg(JxCanServoBus* bus, CanMsg msg);
/* 255 null bus; 0 when a registered listener's pattern id equals id (compared with the full
 * 32-bit identifier, so motor reply listeners at 0x101 and up are never found); else 1. */
JXHAND_API uint8_t JXHAND_CALL GetServoUpdateInfo(JxCanServoBus* bus, uint8_t id);
JXHAND_LINUX_API int JXHAND_CALL MatchHook(JxCanServoBus* bus, CanMsg msg);
JXHAND_LINUX_API int JXHAND_CALL MatchListen(JxCanServoBus* bus, CanMsg msg);
JXHAND_LINUX_API int JXHAND_CALL GetMsgListen(ListenItem* item, CanMsg msg);

/* ---- Frame functions (the steps of every command) ---------------------------------------- */

/* Arms the reply hook {0x100 + request id (0x100 for code 0xE9), code} when timeout is nonzero,
 * storing its slot and the tick, then sends the request. 0, 254, or 255 (null bus, null request,
 * or, when a hook is to be armed, a null pattern, slot or start; table full). */
JXHAND_LINUX_API uint8_t JXHAND_CALL Transmit(JxCanServoBus* bus, CanMsg* request, CanMsg* pattern,
                                              int16_t* slot, uint16_t* start, uint8_t code,
                                              uint16_t timeout);
/* Arms the hook as Transmit does and sends nothing. 0 or 255. */
JXHAND_LINUX_API uint8_t JXHAND_CALL TransmitNone(JxCanServoBus* bus, CanMsg* request,
                                                  CanMsg* pattern, int16_t* slot, uint16_t* start,
                                                  uint8_t code, uint16_t timeout);
/* Waits for the hook that Transmit armed with this pattern, judged by the pattern's outcome
 * byte, whoever holds the slot now: 0 answered (the reply stands in the pattern), 251 expired,
 * 250 time-out (the hook is removed if still armed; also the result when it was removed by
 * someone else); 255 for a null bus or pattern or a slot outside the table. Timeout 0 or slot
 * -1 give 0 at once. Waits of any length end by time-out. */
JXHAND_LINUX_API uint8_t JXHAND_CALL Receive(JxCanServoBus* bus, CanMsg* pattern, int16_t slot,
                                             uint16_t start, uint16_t timeout);

/* ---- Status query and motion commands ---------------------------------------------------- */
/* Time-outs are in host ticks; 0 means send only (nothing armed, info untouched). */

JXHAND_API uint8_t JXHAND_CALL JxFunc_GetServoInfo(JxCanServoBus* bus, uint8_t id, ServoInfo* info,
                                                   uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxMotion_ServoMove_Speed(JxCanServoBus* bus, uint8_t id,
                                                        int16_t position, uint16_t speed,
                                                        ServoInfo* info, uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxMotion_ServoMove_Pwm(JxCanServoBus* bus, uint8_t id, int16_t pwm,
                                                      ServoInfo* info, uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxMotion_CurrentMode(JxCanServoBus* bus, uint8_t id, int16_t current,
                                                    ServoInfo* info, uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxMotion_ServoMove_Mix(JxCanServoBus* bus, uint8_t id,
                                                      int16_t position, uint16_t speed,
                                                      uint16_t current, ServoInfo* info,
                                                      uint16_t timeout);

/* ---- Reply parsers (for hosts that send with time-out 0) -------------------------------- */
/* Each stores the low 16 bits of msg.id first; 253 when data[0] is not its code (info
 * untouched), else info := data[0..63] and 0. */

JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_GetServoInfo(CanMsg msg, uint16_t* reply_id,
                                                                   ServoInfo* info);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxMotion_ServoMove_Speed(CanMsg msg,
                                                                        uint16_t* reply_id,
                                                                        ServoInfo* info);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxMotion_ServoMove_Pwm(CanMsg msg,
                                                                      uint16_t* reply_id,
                                                                      ServoInfo* info);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxMotion_CurrentMode(CanMsg msg, uint16_t* reply_id,
                                                                    ServoInfo* info);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxMotion_ServoMove_Mix(CanMsg msg,
                                                                      uint16_t* reply_id,
                                                                      ServoInfo* info);

/* ---- Parameter, maintenance, touch and mode commands ------------------------------------ */
/* Every command: (bus, motor id, parameters, time-out in host ticks) -> result code. Time-out 0
 * sends only and writes no output (the six-part commands then send part 0 only). Outputs are
 * written only after a reply, as each comment says; on 250, 254, 255 and an expired hook they
 * keep their values. "Status check": reply d[1] = 0 gives 251. "Zero check": d[1] != 0 gives 251.
 * Commands marked (Windows set) are exported by the Windows builds only. */

/* Capacities: what the library writes at most, whatever the device sends. */
enum {
  JX_FIRMWARE_VERSION_MAX = 31, /* version text bytes written: a zeroed 32-byte buffer keeps its
                                   terminating zero */
  JX_SN_CODE_SIZE = 36,         /* serial number, six parts of 6 bytes */
  JX_TOUCH_VALUES_SIZE = 36,    /* touch values, six parts of 6 bytes */
  JX_LOG_READ_MAX = 4,          /* bytes one log read returns (count 1 to 4) */
  JX_UPGRADE_DATA_MAX = 60,     /* data bytes one upgrade block carries */
  JX_UPGRADE_START_REPEATS = 10 /* upgrade start requests repeated while the device answers 0 */
};

/* 0xA2, no status check: *rigidity = d[1]. */
JXHAND_API uint8_t JXHAND_CALL JxParam_GetRigidity(JxCanServoBus* bus, uint8_t id,
                                                   uint8_t* rigidity, uint16_t timeout);
/* 0xA3, status check. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetRigidity(JxCanServoBus* bus, uint8_t id, uint8_t rigidity,
                                                   uint16_t timeout);
/* 0xA4, status check; *echo = d[2..3] only when the status passes. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetPosition(JxCanServoBus* bus, uint8_t id,
                                                   uint16_t position, uint16_t* echo,
                                                   uint16_t timeout);
/* 0xA5, status check. */
JXHAND_API uint8_t JXHAND_CALL JxParam_ClearFault(JxCanServoBus* bus, uint8_t id, uint16_t timeout);
/* 0xA7 and 0xA8, status check. Both hand back the one byte d[2], widened, and store it before the
 * status is judged (a refusal still overwrites *cfg); the set request carries all 16 bits of *cfg.
 * The reply parsers below return the 16-bit d[2..3]. */
JXHAND_API uint8_t JXHAND_CALL JxParam_GetProtectionCfg(JxCanServoBus* bus, uint8_t id,
                                                        uint16_t* cfg, uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxParam_SetProtectionCfg(JxCanServoBus* bus, uint8_t id,
                                                        uint16_t* cfg, uint16_t timeout);
/* 0xAB / 0xAE / 0xB0, no status check: *stroke = d[1..4]. */
JXHAND_API uint8_t JXHAND_CALL JxParam_GetStroke(JxCanServoBus* bus, uint8_t id, uint32_t* stroke,
                                                 uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxParam_GetStroke_H(JxCanServoBus* bus, uint8_t id, uint32_t* stroke,
                                                   uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxParam_GetStroke_L(JxCanServoBus* bus, uint8_t id, uint32_t* stroke,
                                                   uint16_t timeout);
/* 0xAC / 0xAF / 0xB1, status check. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetStroke(JxCanServoBus* bus, uint8_t id, uint32_t stroke,
                                                 uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxParam_SetStroke_H(JxCanServoBus* bus, uint8_t id, uint32_t stroke,
                                                   uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxParam_SetStroke_L(JxCanServoBus* bus, uint8_t id, uint32_t stroke,
                                                   uint16_t timeout);
/* 0xE8: sends time[1..7] (time[0] is replaced by the code); d[2] = 0 gives 251 (the parser judges
 * d[1]). The Windows builds take the 8 bytes by address; the Linux builds take them as one 64-bit
 * value, least significant byte = time[0]. libJxhandLibx64.so, the Windows set built for Linux,
 * has the by-address shape; a Linux host that uses it declares that shape by defining
 * JXHAND_SET_TIME_BY_ADDRESS before including this header. */
#if defined(_WIN32) || defined(JXHAND_SET_TIME_BY_ADDRESS)
JXHAND_API uint8_t JXHAND_CALL JxParam_SetTime(JxCanServoBus* bus, uint8_t id, const uint8_t* time,
                                               uint16_t timeout);
#else
JXHAND_API uint8_t JXHAND_CALL JxParam_SetTime(JxCanServoBus* bus, uint8_t id, uint64_t time,
                                               uint16_t timeout);
#endif
/* 0xE9: sends new_id and *value to the motor's present ID; the reply is taken from any ID. A reply
 * of exactly 6 bytes is a refusal: *value = d[2..5] and 251. Any other length: 0, *value kept. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetID(JxCanServoBus* bus, uint8_t id, uint8_t new_id,
                                             uint32_t* value, uint16_t timeout);
/* 0xEA: d[1] = 0 hands back *value = d[2..5] with 251; otherwise 0 and *value kept.
 * JxParam_Recover_1 (Windows 32-bit build only) adds `extra` as a sixth request byte. */
JXHAND_API uint8_t JXHAND_CALL JxParam_Recover(JxCanServoBus* bus, uint8_t id, uint32_t* value,
                                               uint16_t timeout);
JXHAND_WIN32_API uint8_t JXHAND_CALL JxParam_Recover_1(JxCanServoBus* bus, uint8_t id,
                                                       uint32_t* value, uint8_t extra,
                                                       uint16_t timeout);
/* 0xEC, status check: rate1's low three bytes, then rate2's four. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetCanFDBaudRate(JxCanServoBus* bus, uint8_t id,
                                                        uint32_t rate1, uint32_t rate2,
                                                        uint16_t timeout);
/* 0xED, status check. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetRS485BaudRate(JxCanServoBus* bus, uint8_t id,
                                                        uint32_t rate, uint16_t timeout);
/* 0xEE, status check; *info = d[0..63], stored before the status is judged. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetUpateRate(JxCanServoBus* bus, uint8_t id, uint16_t rate,
                                                    ServoInfo* info, uint16_t timeout);
/* 0xEF, status check. */
JXHAND_API uint8_t JXHAND_CALL JxParam_SetMotionMute(JxCanServoBus* bus, uint8_t id, uint8_t mute,
                                                     uint16_t timeout);

/* 0xE0 (Windows set), no status check. Request: offset 0 sends only the frame byte (*frame_len,
 * or 0 for a null frame_len); otherwise the four offset bytes first. From the reply, each only
 * when its pointer is not null and the reply is long enough: *status = d[1] (2 bytes),
 * *actual_len = d[2..5] (6 bytes), *frame_len lowered to d[6] (7 bytes). */
JXHAND_API uint8_t JXHAND_CALL JxFunc_StartLogUpload(JxCanServoBus* bus, uint8_t id,
                                                     uint32_t offset, uint8_t* frame_len,
                                                     uint32_t* actual_len, uint8_t* status,
                                                     uint16_t timeout);
/* 0xE1 (Windows set): a null bus or dst, or a count outside 1 to JX_LOG_READ_MAX, gives 251 before
 * anything is sent. A reply shorter than 8 bytes gives 251, one echoing another offset 253; else
 * dst[0..count-1] = d[4..]. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_ReadLogData(JxCanServoBus* bus, uint8_t id, uint32_t offset,
                                                  uint8_t* dst, uint8_t count, uint16_t timeout);
/* 0xE2 (Windows set): d[1] other than the marker 0xF3 gives 251. *remaining = d[1..4] (the marker
 * is its low byte) when remaining is not null and the reply has at least 5 bytes. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_StopLogUpload(JxCanServoBus* bus, uint8_t id,
                                                    uint32_t* remaining, uint16_t timeout);
/* 0xE3, 0xE4 (Windows set), zero check. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_ClearLogData(JxCanServoBus* bus, uint8_t id,
                                                   uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_LogSetEnable(JxCanServoBus* bus, uint8_t id, uint8_t save,
                                                   uint8_t realtime, uint16_t timeout);
/* 0xE5: six transactions, part i carrying sn[6i..6i+5]; status check per part, the first refusal
 * ends the call (later parts not sent). */
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetSNCode(JxCanServoBus* bus, uint8_t id, const uint8_t* sn,
                                                uint16_t timeout);
/* 0xE6: six transactions; sn[6i..6i+5] = d[2..7] of reply i, no checks. A failing part ends the
 * call, the parts read so far stay. sn holds JX_SN_CODE_SIZE bytes. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_GetSNCode(JxCanServoBus* bus, uint8_t id, uint8_t* sn,
                                                uint16_t timeout);
/* 0xEB, status check. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_Reset(JxCanServoBus* bus, uint8_t id, uint16_t timeout);
/* 0xF0: the version text in chunks (d[1] bits 0-6 index, bit 7 last; data[2..len-1]), each placed
 * at index x chunk length, the last one after the furthest byte so far; further chunks are awaited
 * without a new request. At most ten are stored: the call gives 0 after the eleventh reply even
 * without a last chunk. Writes at most JX_FIRMWARE_VERSION_MAX bytes into text (zero it first;
 * no terminator is written); a reply shorter than 2 bytes carries no chunk and gives 253. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_GetVersion(JxCanServoBus* bus, uint8_t id, uint8_t* text,
                                                 uint16_t timeout);
/* 0xF1: *status = d[1], *param16 = d[2..3], *param8 lowered to d[4]. Status 0 repeats the whole
 * command with the updated values, at most JX_UPGRADE_START_REPEATS times (then 251). Status 5
 * gives 0; any other status waits for up to ten further replies without a new request, ending
 * with 0 at status 5 or after the tenth (those replies change no output). */
JXHAND_API uint8_t JXHAND_CALL JxFunc_StartUpgrade(JxCanServoBus* bus, uint8_t id, uint32_t param24,
                                                   uint16_t* param16, uint8_t* param8,
                                                   uint8_t* status, uint16_t timeout);
/* 0xF2, no status check: offset's low three bytes and count data bytes; *next_offset = d[1..3].
 * A count above JX_UPGRADE_DATA_MAX, or a null src with a count, gives 251 before anything is
 * sent. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_WriteUpgradeData(JxCanServoBus* bus, uint8_t id,
                                                       uint32_t offset, const uint8_t* src,
                                                       uint8_t count, uint32_t* next_offset,
                                                       uint16_t timeout);
/* 0xF3, zero check; *status = d[1] and *value = d[2..5], both stored before the check. The motor
 * ID is 16 bits here. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_FinishUpgrade(JxCanServoBus* bus, uint16_t id,
                                                    uint32_t* value, uint32_t* status,
                                                    uint16_t timeout);

/* Touch sensor and motion mode commands (Windows set). A null bus gives 251 here, also with
 * time-out 0. */
/* 0xB2: a null coef or an index above 3 gives 251 before sending; the reply must have 6 bytes and
 * echo the index (else 251); *coef = d[2..5]. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_GetTouchCalib(JxCanServoBus* bus, uint8_t id, uint8_t index,
                                                    uint32_t* coef, uint16_t timeout);
/* 0xB3: the same argument checks; status check. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetTouchCalib(JxCanServoBus* bus, uint8_t id, uint8_t index,
                                                    const uint8_t* coef, uint16_t timeout);
/* 0xB6: six transactions; values[6i..6i+5] = d[2..7] of reply i, no checks. values holds
 * JX_TOUCH_VALUES_SIZE bytes. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_GetTouchValue(JxCanServoBus* bus, uint8_t id, uint8_t* values,
                                                    uint16_t timeout);
/* 0xBD, status check; *echo = (int16) d[2..3] only when the status passes. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetJointPosComp(JxCanServoBus* bus, uint8_t id, int16_t comp,
                                                      int16_t* echo, uint16_t timeout);
/* Status check; one mode or action byte (none for the clear and the position limits):
 * 0xB4 display mode, 0xB5 clear touch values, 0xB7 RS485 mode, 0xB8 / 0xB9 position limit at the
 * present position, 0xBA stop, 0xBB force limit, 0xBC interpolation, 0xBE home (change) mode,
 * 0xBF run internal action, 0xC0 save current action. */
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetTouchDispMode(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                       uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_ClearTouchValue(JxCanServoBus* bus, uint8_t id,
                                                      uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetRs485Mode(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                   uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetPositionMax(JxCanServoBus* bus, uint8_t id,
                                                     uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetPositionMin(JxCanServoBus* bus, uint8_t id,
                                                     uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_ServoStop(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetForceLimitMode(JxCanServoBus* bus, uint8_t id,
                                                        uint8_t mode, uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetInterpolationMode(JxCanServoBus* bus, uint8_t id,
                                                           uint8_t mode, uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SetChangeMode(JxCanServoBus* bus, uint8_t id, uint8_t mode,
                                                    uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_InternalAction(JxCanServoBus* bus, uint8_t id, uint8_t action,
                                                     uint16_t timeout);
JXHAND_API uint8_t JXHAND_CALL JxFunc_SaveCurrentAction(JxCanServoBus* bus, uint8_t id,
                                                        uint8_t action, uint16_t timeout);

/* ---- Reply parsers of the parameter and maintenance commands (Linux builds) -------------- */
/* Each stores the low 16 bits of msg.id first, whatever follows. 253: data[0] is not the
 * command's code, or a value parser's status test (d[1] = 0) fails; nothing but reply_id is
 * written then. */

/* Status only: 253 another code, 251 d[1] = 0, else 0. */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetRigidity(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_ClearFault(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetStroke(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetStroke_H(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetStroke_L(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_SetSNCode(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetTime(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_Reset(CanMsg msg, uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetCanFDBaudRate(CanMsg msg,
                                                                        uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetRS485BaudRate(CanMsg msg,
                                                                        uint16_t* reply_id);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetMotionMute(CanMsg msg,
                                                                     uint16_t* reply_id);
/* info = d[0..63], no status test. */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetUpateRate(CanMsg msg, uint16_t* reply_id,
                                                                    ServoInfo* info);
/* Values. No status test: GetRigidity (d[1]), GetStroke, _H, _L (d[1..4]). With the status test:
 * SetPosition, Get/SetProtectionCfg (d[2..3], all 16 bits), SetID, Recover (d[2..5]). */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetRigidity(CanMsg msg, uint16_t* reply_id,
                                                                   uint8_t* rigidity);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetPosition(CanMsg msg, uint16_t* reply_id,
                                                                   uint16_t* echo);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetProtectionCfg(CanMsg msg,
                                                                        uint16_t* reply_id,
                                                                        uint16_t* cfg);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetProtectionCfg(CanMsg msg,
                                                                        uint16_t* reply_id,
                                                                        uint16_t* cfg);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetStroke(CanMsg msg, uint16_t* reply_id,
                                                                 uint32_t* stroke);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetStroke_H(CanMsg msg, uint16_t* reply_id,
                                                                   uint32_t* stroke);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_GetStroke_L(CanMsg msg, uint16_t* reply_id,
                                                                   uint32_t* stroke);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_SetID(CanMsg msg, uint16_t* reply_id,
                                                             uint32_t* value);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxParam_Recover(CanMsg msg, uint16_t* reply_id,
                                                               uint32_t* value);
/* Chunks: data[2..len-1] (len taken as at most 64) placed at index x (len - 2); the serial number
 * takes the whole d[1] as index, the version d[1] bits 0-6. Nothing is written beyond byte
 * JX_SN_CODE_SIZE of sn or byte JX_FIRMWARE_VERSION_MAX of text; a frame shorter than 2 bytes
 * carries no chunk and gives 253. */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_GetSNCode(CanMsg msg, uint16_t* reply_id,
                                                                uint8_t* sn);
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_GetVersion(CanMsg msg, uint16_t* reply_id,
                                                                 uint8_t* text);
/* *status = d[1], *param16 = d[2..3], *param8 = d[4] (stored as it is). */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_StartUpgrade(CanMsg msg, uint16_t* reply_id,
                                                                   uint16_t* param16,
                                                                   uint8_t* param8,
                                                                   uint8_t* status);
/* *next_offset = d[1..3]. */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_WriteUpgradeData(CanMsg msg,
                                                                       uint16_t* reply_id,
                                                                       uint32_t* next_offset);
/* *status = d[1] (one byte), *value = d[2..5]; no status test. */
JXHAND_LINUX_API uint8_t JXHAND_CALL AsynParse_JxFunc_FinishUpgrade(CanMsg msg, uint16_t* reply_id,
                                                                    uint32_t* value,
                                                                    uint8_t* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout of the binary interface ------------------------------------------------------ */
#ifdef __cplusplus
#define JXHAND_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define JXHAND_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define JXHAND_PTR64 (sizeof(void*) == 8)
/* Checked in every translation unit that includes this header, C11 and C++ alike; the layout
 * test compiles them on every target of the cross builds. */

JXHAND_STATIC_ASSERT(sizeof(void*) == 4 || sizeof(void*) == 8, "32- or 64-bit targets only");
JXHAND_STATIC_ASSERT(sizeof(CanMsg) == 72, "CanMsg is 72 bytes on every target");
JXHAND_STATIC_ASSERT(offsetof(CanMsg, len) == 4 && offsetof(CanMsg, data) == 5, "CanMsg fields");
JXHAND_STATIC_ASSERT(offsetof(CanMsg, data) + 64 == JX_PATTERN_OUTCOME_BYTE &&
                         JX_PATTERN_OUTCOME_BYTE < sizeof(CanMsg),
                     "a pattern's outcome byte is the first padding byte after data");
JXHAND_STATIC_ASSERT(sizeof(JxCanServoBus) == (JXHAND_PTR64 ? 40 : 24), "JxCanServoBus size");
JXHAND_STATIC_ASSERT(offsetof(JxCanServoBus, tick_period) == (JXHAND_PTR64 ? 8 : 4), "tick_period");
JXHAND_STATIC_ASSERT(offsetof(JxCanServoBus, hook_count) == (JXHAND_PTR64 ? 10 : 6), "hook_count");
JXHAND_STATIC_ASSERT(offsetof(JxCanServoBus, listen_count) == (JXHAND_PTR64 ? 12 : 8),
                     "listen_count");
JXHAND_STATIC_ASSERT(offsetof(JxCanServoBus, hooks) == (JXHAND_PTR64 ? 16 : 12), "hooks");
JXHAND_STATIC_ASSERT(offsetof(JxCanServoBus, listens) == (JXHAND_PTR64 ? 24 : 16), "listens");
JXHAND_STATIC_ASSERT(offsetof(JxCanServoBus, transmit) == (JXHAND_PTR64 ? 32 : 20), "transmit");
JXHAND_STATIC_ASSERT(sizeof(HookItem) == (JXHAND_PTR64 ? 24 : 12), "HookItem size");
JXHAND_STATIC_ASSERT(offsetof(HookItem, ttl) == 1, "HookItem ttl");
JXHAND_STATIC_ASSERT(offsetof(HookItem, msg) == (JXHAND_PTR64 ? 8 : 4), "HookItem msg");
JXHAND_STATIC_ASSERT(offsetof(HookItem, callback) == (JXHAND_PTR64 ? 16 : 8), "HookItem callback");
JXHAND_STATIC_ASSERT(sizeof(ListenItem) == (JXHAND_PTR64 ? 96 : 80), "ListenItem size");
JXHAND_STATIC_ASSERT(offsetof(ListenItem, msg) == (JXHAND_PTR64 ? 8 : 4), "ListenItem msg");
JXHAND_STATIC_ASSERT(offsetof(ListenItem, callback) == (JXHAND_PTR64 ? 16 : 8), "ListenItem cb");
JXHAND_STATIC_ASSERT(offsetof(ListenItem, servo_data) == (JXHAND_PTR64 ? 24 : 12),
                     "ListenItem servo_data");
JXHAND_STATIC_ASSERT(sizeof(ServoInfo) == 64, "ServoInfo is 64 bytes");
JXHAND_STATIC_ASSERT(sizeof(ServoStatusSlot) == 8, "ServoStatusSlot is 8 bytes");
#undef JXHAND_PTR64

#endif /* JXHANDLIB_H */
