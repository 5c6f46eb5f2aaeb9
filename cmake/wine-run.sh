#!/bin/sh
# Runs a Windows program of the cross build under wine, quietly and in the
# build's own wine prefix unless the caller chose one.
: "${WINEDEBUG:=-all}"
: "${WINEPREFIX:=@ZIRUDUZ_WINEPREFIX@}"
export WINEDEBUG WINEPREFIX
exec "@ZIRUDUZ_WINE@" "$@"
