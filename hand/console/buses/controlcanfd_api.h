/* The CAN FD analyser interface (ControlCANFD) as this console and the fdprobe tool rely on it:
 * the functions they call by name, their arguments and results, and the records. Our own
 * declarations; the record layouts are ours, shared with the stand-in library that the tests load
 * in its place. */
#ifndef JX_CONSOLE_CONTROLCANFD_API_H
#define JX_CONSOLE_CONTROLCANFD_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* JxZcanDevice;  /* null: failed */
typedef void* JxZcanChannel; /* null: failed */

#define JX_ZCAN_USBCANFD_200U 41u
#define JX_ZCAN_OK 1u
#define JX_ZCAN_TYPE_CAN 0u
#define JX_ZCAN_TYPE_CANFD 1u
#define JX_ZCAN_FLAG_BRS 0x01u      /* JxZcanFdFrame.flags: bit-rate switch */
#define JX_ZCAN_ID_MASK 0x1FFFFFFFu /* bits 29..31 of a received identifier are flags */

typedef struct JxZcanChannelInit {
  uint32_t can_type; /* 1: CAN FD */
  uint32_t acc_code;
  uint32_t acc_mask;
  uint32_t abit_timing;
  uint32_t dbit_timing;
  uint32_t brp;
  uint8_t filter;
  uint8_t mode; /* 0: normal */
  uint16_t pad;
  uint32_t reserved;
} JxZcanChannelInit;

typedef struct JxZcanFdFrame {
  uint32_t id;
  uint8_t len; /* 0..64 */
  uint8_t flags;
  uint8_t res0;
  uint8_t res1;
  uint8_t data[64];
} JxZcanFdFrame;

typedef struct JxZcanTxFd {
  JxZcanFdFrame frame;
  uint32_t transmit_type; /* 1: single attempt */
} JxZcanTxFd;

typedef struct JxZcanRxFd {
  JxZcanFdFrame frame;
  uint64_t timestamp;
} JxZcanRxFd;

typedef struct JxZcanCanFrame {
  uint32_t id;
  uint8_t dlc;
  uint8_t pad;
  uint8_t res0;
  uint8_t res1;
  uint8_t data[8];
} JxZcanCanFrame;

typedef struct JxZcanTx {
  JxZcanCanFrame frame;
  uint32_t transmit_type;
} JxZcanTx;

typedef struct JxZcanRx {
  JxZcanCanFrame frame;
  uint64_t timestamp;
} JxZcanRx;

/* The property interface: paths such as "0/canfd_abit_baud_rate", values as decimal text;
 * SetValue returns 1 on success. */
typedef struct JxZcanProperty {
  int (*SetValue)(const char* path, const char* value);
  const char* (*GetValue)(const char* path);
} JxZcanProperty;

/* Device information: the channel count and two fixed-size texts that need not end in a zero. */
typedef struct JxZcanDeviceInfo {
  uint16_t hw_version;
  uint16_t fw_version;
  uint16_t dr_version;
  uint16_t in_version;
  uint16_t irq_num;
  uint8_t can_num;
  char serial[20];
  char hw_type[40];
  uint16_t reserved[4];
} JxZcanDeviceInfo;

/* Channel status: byte 2 the status register, byte 6 the receive and byte 7 the transmit error
 * counter. */
typedef struct JxZcanChannelStatus {
  uint8_t err_interrupt;
  uint8_t reg_mode;
  uint8_t reg_status;
  uint8_t reg_al_capture;
  uint8_t reg_ec_capture;
  uint8_t reg_ew_limit;
  uint8_t reg_re_counter;
  uint8_t reg_te_counter;
  uint32_t reserved;
} JxZcanChannelStatus;

typedef struct JxZcanChannelErrInfo {
  uint32_t error_code;
  uint8_t passive_err_data[3];
  uint8_t ar_lost_err_data;
} JxZcanChannelErrInfo;

#define JX_ZCAN_TX_SINGLE 1u   /* transmit type: one attempt */
#define JX_ZCAN_TX_LOOPBACK 2u /* transmit type: sent and received by the card itself */

typedef JxZcanDevice JxZcanOpenDeviceFn(uint32_t type, uint32_t index, uint32_t reserved);
typedef uint32_t JxZcanCloseDeviceFn(JxZcanDevice device);
typedef JxZcanProperty* JxZcanGetIPropertyFn(JxZcanDevice device);
typedef uint32_t JxZcanReleaseIPropertyFn(JxZcanProperty* property);
typedef uint32_t JxZcanGetDeviceInfFn(JxZcanDevice device, JxZcanDeviceInfo* info);
typedef uint32_t JxZcanClearBufferFn(JxZcanChannel channel);
typedef uint32_t JxZcanTransmitFn(JxZcanChannel channel, JxZcanTx* frames, uint32_t count);
typedef uint32_t JxZcanReadChannelStatusFn(JxZcanChannel channel, JxZcanChannelStatus* status);
typedef uint32_t JxZcanReadChannelErrInfoFn(JxZcanChannel channel, JxZcanChannelErrInfo* info);
typedef JxZcanChannel JxZcanInitCanFn(JxZcanDevice device, uint32_t channel,
                                      JxZcanChannelInit* config);
typedef uint32_t JxZcanStartCanFn(JxZcanChannel channel);
typedef uint32_t JxZcanResetCanFn(JxZcanChannel channel);
typedef uint32_t JxZcanGetReceiveNumFn(JxZcanChannel channel, uint8_t kind);
typedef uint32_t JxZcanTransmitFdFn(JxZcanChannel channel, JxZcanTxFd* frames, uint32_t count);
typedef uint32_t JxZcanReceiveFdFn(JxZcanChannel channel, JxZcanRxFd* frames, uint32_t capacity,
                                   int32_t wait_ms);
typedef uint32_t JxZcanReceiveFn(JxZcanChannel channel, JxZcanRx* frames, uint32_t capacity,
                                 int32_t wait_ms);
typedef uint32_t JxZcanSetValueFn(JxZcanDevice device, uint32_t channel, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* JX_CONSOLE_CONTROLCANFD_API_H */
