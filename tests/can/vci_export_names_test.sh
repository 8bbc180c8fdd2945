#!/bin/sh
# The 32-bit stand-in driver libraries export the eleven VCI_ calls as the vendor
# convention has them: undecorated in one, stdcall-decorated with their argument
# bytes in the other (the names the vendor backend falls back on).
# Usage: vci_export_names_test.sh OBJDUMP UNDECORATED.dll DECORATED.dll
objdump=$1
fail() { echo "FAIL: $*"; exit 1; }
names() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p'; }
for call in VCI_OpenDevice@12 VCI_CloseDevice@8 VCI_InitCAN@16 VCI_ReadBoardInfo@12 \
  VCI_ReadErrInfo@16 VCI_GetReference@20 VCI_SetReference@20 VCI_StartCAN@12 VCI_ResetCAN@12 \
  VCI_Transmit@20 VCI_Receive@24; do
  names "$2" | grep -qx "${call%@*}" || fail "$2 does not export ${call%@*}: $(names "$2" | tr '\n' ' ')"
  names "$2" | grep -q "@" && fail "$2 exports decorated names: $(names "$2" | tr '\n' ' ')"
  names "$3" | grep -qx "$call" || fail "$3 does not export $call: $(names "$3" | tr '\n' ' ')"
done
echo "export names as the vendor convention has them"
