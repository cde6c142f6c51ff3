// Shapes shared by the controller-side command families (programs, waypoints, fences,
// generation-4 field buses): a set command with a boolean result member, the names the controller
// stores, and the paged list replies.
#pragma once

#include <memory>
#include <string>

#include "exchange.h"

namespace ka::rows {

// The record of handle (see checked_arm), also null (logged) when the arm's dof is outside 1 to
// KA_MAX_DOF.
ArmPtr arm_with_dof(const char* func, ka_robot_handle_t* handle, int& dof);

// One exchange, then the boolean result member key: 0 true, 1 false, -3 absent.
int set_row(const char* func, ka_robot_handle_t* handle, const CommandSpec& spec,
            const Request& req, const char* key);

// A name the controller stores as a file or entry: not empty, not "." or "..", no control
// character. Logs and returns false otherwise.
bool name_ok(const char* func, const char* name);

// The page fields of a list reply; a null pointer is not read.
struct Page {
  int32_t* page_num = nullptr;
  int32_t* page_size = nullptr;
  char (*vague_search)[32] = nullptr;  // at most 31 characters kept
  int32_t* total_size = nullptr;
  int32_t* list_len = nullptr;
};
// A paged list reply: "get_state" when present must be true (false 1, another type -3);
// page_num, page_size and vague_search when present of their type; total_size and the array
// "list" required. 0 with list set, 1 or -3; page fields are written on 0 only.
// Asks for one page ("vague_search" only when given, then "page_num", "page_size") and
// parses the reply into root (null when it is not JSON).
int list_exchange(const char* func, ka_robot_handle_t* handle, const CommandSpec& spec,
                  int page_num, int page_size, const char* vague_search, JsonPtr& root);
int list_page(const char* func, const cJSON* root, const Page& page, const cJSON*& list);

// list_exchange, then list_page of a record with every page field: l a copy of *list (of a
// fresh record when list is null) with the reply's page fields, a the reply's array.
template <class List>
int list_reply(const char* func, ka_robot_handle_t* handle, const CommandSpec& spec, int page_num,
               int page_size, const char* vague_search, const List* list, JsonPtr& root,
               std::unique_ptr<List>& l, const cJSON*& a) {
  if (int rc = list_exchange(func, handle, spec, page_num, page_size, vague_search, root); rc != 0)
    return rc;
  l = std::make_unique<List>(list ? *list : List{});
  a = nullptr;
  return list_page(
      func, root.get(),
      Page{&l->page_num, &l->page_size, &l->vague_search, &l->total_size, &l->list_len}, a);
}

}  // namespace ka::rows
