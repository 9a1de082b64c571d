#!/usr/bin/python3
"""Reads an ESC/POS byte stream back into what a receipt printer would do with it, following
the printer maker's command reference (Epson ESC/POS): printed lines with their alignment,
emphasis and character size, feeds, QR symbols (model, module size, error correction, data),
the cut and the drawer pulse. Written from the reference, not from the encoder under test.

    escpos_decode.py STREAM [--qr-png PREFIX]   -> JSON on standard output
With --qr-png, each printed QR symbol is also drawn to PREFIX<n>.png (python3-qrcode)."""
import json
import sys

CODEPAGES = {0: "cp437", 2: "cp850", 19: "cp858"}


class Printer:
    def __init__(self):
        self.out = {"lines": [], "feeds": [], "qr": [], "cuts": [], "pulses": [], "events": [], "codepage": None}
        self.reset()
        self.buffer = bytearray()
        self.qr = {}

    def reset(self):
        self.align, self.bold, self.width, self.height = "left", False, 1, 1
        self.codepage = 0

    def flush(self):
        text = bytes(self.buffer).decode(CODEPAGES.get(self.codepage, "cp437"))
        self.out["lines"].append({"text": text, "align": self.align, "bold": self.bold,
                                  "width": self.width, "height": self.height})
        self.out["events"].append("line")
        self.buffer = bytearray()


def decode(data):
    p = Printer()
    i = 0
    n = len(data)

    def need(k):
        if i + k > n:
            raise SystemExit(f"orden incompleta en el byte {i}")

    while i < n:
        b = data[i]
        if b == 0x0A:
            p.flush()
            i += 1
        elif b == 0x1B:
            need(2)
            cmd = data[i + 1]
            if cmd == 0x40:                      # ESC @ initialise
                p.reset()
                p.out["events"].append("init")
                i += 2
            elif cmd == 0x74:                    # ESC t n code table
                need(3)
                p.codepage = data[i + 2]
                p.out["codepage"] = p.codepage
                i += 3
            elif cmd == 0x61:                    # ESC a n justification
                need(3)
                p.align = {0: "left", 48: "left", 1: "center", 49: "center", 2: "right", 50: "right"}[data[i + 2]]
                i += 3
            elif cmd == 0x45:                    # ESC E n emphasized mode
                need(3)
                p.bold = bool(data[i + 2] & 1)
                i += 3
            elif cmd == 0x64:                    # ESC d n print and feed n lines
                need(3)
                p.out["feeds"].append(data[i + 2])
                p.out["events"].append("feed")
                i += 3
            elif cmd == 0x70:                    # ESC p m t1 t2 generate pulse
                need(5)
                p.out["pulses"].append(list(data[i + 2:i + 5]))
                p.out["events"].append("pulse")
                i += 5
            else:
                raise SystemExit(f"ESC {cmd} desconocido en el byte {i}")
        elif b == 0x1D:
            need(2)
            cmd = data[i + 1]
            if cmd == 0x21:                      # GS ! n character size
                need(3)
                v = data[i + 2]
                p.width, p.height = ((v >> 4) & 7) + 1, (v & 7) + 1
                i += 3
            elif cmd == 0x56:                    # GS V m [n] select cut mode and cut
                need(3)
                m = data[i + 2]
                if m in (0, 48, 1, 49):
                    p.out["cuts"].append({"type": "full" if m in (0, 48) else "partial", "feed": 0})
                    i += 3
                else:
                    need(4)
                    p.out["cuts"].append({"type": "full" if m == 65 else "partial", "feed": data[i + 3]})
                    i += 4
                p.out["events"].append("cut")
            elif cmd == 0x28 and i + 2 < n and data[i + 2] == 0x6B:   # GS ( k: 2D symbols
                need(5)
                size = data[i + 3] + 256 * data[i + 4]
                need(5 + size)
                body = data[i + 5:i + 5 + size]
                cn, fn, args = body[0], body[1], body[2:]
                if cn != 49:
                    raise SystemExit("GS ( k que no es de QR")
                if fn == 65:
                    p.qr["model"] = {49: 1, 50: 2}[args[0]]
                elif fn == 67:
                    p.qr["size"] = args[0]
                elif fn == 69:
                    p.qr["ec"] = {48: "L", 49: "M", 50: "Q", 51: "H"}[args[0]]
                elif fn == 80:
                    if args[0] != 48:
                        raise SystemExit("QR: m invalido")
                    p.qr["data"] = bytes(args[1:]).decode("ascii")
                elif fn == 81:
                    p.out["qr"].append(dict(p.qr, align=p.align))
                    p.out["events"].append("qr")
                i += 5 + size
            else:
                raise SystemExit(f"GS {cmd} desconocido en el byte {i}")
        else:
            p.buffer.append(b)
            i += 1
    if p.buffer:
        p.out["unprinted"] = bytes(p.buffer).decode("latin-1")
    return p.out


def main():
    data = open(sys.argv[1], "rb").read()
    out = decode(data)
    if "--qr-png" in sys.argv:
        import qrcode
        prefix = sys.argv[sys.argv.index("--qr-png") + 1]
        for k, symbol in enumerate(out["qr"]):
            level = {"L": qrcode.constants.ERROR_CORRECT_L, "M": qrcode.constants.ERROR_CORRECT_M,
                     "Q": qrcode.constants.ERROR_CORRECT_Q, "H": qrcode.constants.ERROR_CORRECT_H}[symbol["ec"]]
            code = qrcode.QRCode(error_correction=level, box_size=symbol["size"], border=4)
            code.add_data(symbol["data"])
            code.make_image().save(f"{prefix}{k}.png")
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
