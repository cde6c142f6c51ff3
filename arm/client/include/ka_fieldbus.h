/* armclient: the field buses of generation-4 controllers (the RS485 ports of the controller
 * and of the tool flange, Modbus RTU over them, Modbus TCP masters) and the software
 * emergency stop. Every function returns -4 without sending on a generation-3 controller.
 *
 * num of a transfer is 1 to KA_MODBUS_DATA_MAX (else -1, nothing sent); a read writes num
 * values to data only when the reply carries exactly num of them. A read answered with
 * "read_state" true but without its data returns -3 and leaves data untouched.
 *
 * A Modbus TCP transfer names its server by ip and port when ip holds 7 to 15 characters,
 * else by master_name. Replies for another server are skipped; after 3 waits of the command
 * time-out that end without any reply it returns -2 (a reply for another server does not
 * count as one of them). Transfers of one arm run one at a time. */
#ifndef KA_FIELDBUS_H
#define KA_FIELDBUS_H

#include "armclient.h"

#define KA_MODBUS_DATA_MAX 100    /* values one transfer sends or receives */
#define KA_MODBUS_MASTERS_MAX 100 /* entries a master list holds */

KA_EXTERN_C_BEGIN

typedef struct ka_modbus_rtu_params_t {
  int32_t address; /* first register or coil */
  int32_t device;  /* slave address */
  int32_t type;    /* port, as the controller numbers them */
  int32_t num;
} ka_modbus_rtu_params_t;

typedef struct ka_modbus_rtu_write_t {
  int32_t address;
  int32_t device;
  int32_t type;
  int32_t num;
  int32_t data[KA_MODBUS_DATA_MAX];
} ka_modbus_rtu_write_t;

typedef struct ka_modbus_tcp_master_t {
  char master_name[20];
  char ip[16];
  int32_t port;
} ka_modbus_tcp_master_t;

typedef struct ka_modbus_tcp_master_list_t {
  int32_t page_num;
  int32_t page_size;
  int32_t total_size;
  char vague_search[32];
  int32_t list_len; /* entries the reply carried; at most KA_MODBUS_MASTERS_MAX stored */
  ka_modbus_tcp_master_t masters[KA_MODBUS_MASTERS_MAX];
} ka_modbus_tcp_master_list_t;

typedef struct ka_modbus_tcp_params_t {
  int32_t address;
  char master_name[20];
  char ip[16];
  int32_t port;
  int32_t num;
  int32_t data[KA_MODBUS_DATA_MAX];
} ka_modbus_tcp_params_t;

KA_API int ka_get_controller_rs485_mode_v4(ka_robot_handle_t* handle, int* mode, int* baudrate);
KA_API int ka_get_tool_rs485_mode_v4(ka_robot_handle_t* handle, int* mode, int* baudrate);
KA_API int ka_set_controller_rs485_mode(ka_robot_handle_t* handle, int mode, int baudrate);
KA_API int ka_set_tool_rs485_mode(ka_robot_handle_t* handle, int mode, int baudrate);

KA_API int ka_read_modbus_rtu_coils(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p, int* data);
KA_API int ka_read_modbus_rtu_input_status(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                           int* data);
KA_API int ka_read_modbus_rtu_holding_registers(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                                int* data);
KA_API int ka_read_modbus_rtu_input_registers(ka_robot_handle_t* handle, ka_modbus_rtu_params_t p,
                                              int* data);
KA_API int ka_write_modbus_rtu_coils(ka_robot_handle_t* handle, ka_modbus_rtu_write_t w);
KA_API int ka_write_modbus_rtu_registers(ka_robot_handle_t* handle, ka_modbus_rtu_write_t w);

KA_API int ka_set_arm_emergency_stop(ka_robot_handle_t* handle, bool state);

KA_API int ka_add_modbus_tcp_master(ka_robot_handle_t* handle, ka_modbus_tcp_master_t m);
KA_API int ka_update_modbus_tcp_master(ka_robot_handle_t* handle, const char* name,
                                       ka_modbus_tcp_master_t m);
KA_API int ka_delete_modbus_tcp_master(ka_robot_handle_t* handle, const char* name);
KA_API int ka_get_modbus_tcp_master(ka_robot_handle_t* handle, const char* name,
                                    ka_modbus_tcp_master_t* m);
/* A page is awaited for the long reply time-out plus one second. */
KA_API int ka_get_modbus_tcp_master_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                         const char* vague_search,
                                         ka_modbus_tcp_master_list_t* list);

KA_API int ka_read_modbus_tcp_coils(ka_robot_handle_t* handle, int* data, ka_modbus_tcp_params_t p);
KA_API int ka_read_modbus_tcp_input_status(ka_robot_handle_t* handle, int* data,
                                           ka_modbus_tcp_params_t p);
KA_API int ka_read_modbus_tcp_holding_registers(ka_robot_handle_t* handle, int* data,
                                                ka_modbus_tcp_params_t p);
KA_API int ka_read_modbus_tcp_input_registers(ka_robot_handle_t* handle, int* data,
                                              ka_modbus_tcp_params_t p);
KA_API int ka_write_modbus_tcp_coils(ka_robot_handle_t* handle, ka_modbus_tcp_params_t p);
KA_API int ka_write_modbus_tcp_registers(ka_robot_handle_t* handle, ka_modbus_tcp_params_t p);

KA_EXTERN_C_END

KA_STATIC_ASSERT(sizeof(ka_modbus_tcp_master_t) == 40, "ka_modbus_tcp_master_t layout");

#endif
