#!/usr/bin/env bash
# Cross-target checks of the hand library (filled in with the cross builds).
set -euo pipefail
