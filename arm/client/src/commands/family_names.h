// The names every command family's file writes its rows and written-out flows with, declared
// once here rather than at the top of each family. Included by the families' .cpp files only,
// never by another header, since it brings the names into the global scope.
#pragma once

#include "command_table.h"
#include "controller_rows.h"

using ka::CommandSpec;
using ka::Gate;
using ka::Request;
using ka::TimeoutClass;
using ka::cmd::Ask;
using ka::cmd::code;
using ka::cmd::Give;
using ka::cmd::Outcome;
using ka::cmd::Row;
using ka::rows::set_row;
