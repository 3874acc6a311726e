"""The virtual display of the tests accepts every client, while others come and go.

Xvfb's default resets the server whenever its last client leaves, and refuses a client that
connects meanwhile: a window test then saw its program fail with "cannot open display" because
the test's own xdotool calls had just ended. Here two threads keep connecting and leaving while
the main thread opens the display 300 times; every open must succeed. (With the reset, about 2%
failed on a quiet machine.)"""

import subprocess
import sys
import threading

from xvfb_display import VirtualDisplay

OPENS = 300


def main():
    with VirtualDisplay() as display:
        env = display.environ()
        stop = threading.Event()

        def come_and_go():
            while not stop.is_set():
                subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True,
                               timeout=30)

        churn = [threading.Thread(target=come_and_go) for _ in range(2)]
        for t in churn:
            t.start()
        refused = []
        try:
            for _ in range(OPENS):
                r = subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], env=env,
                                   capture_output=True, text=True, timeout=30)
                if r.returncode != 0:
                    refused.append(r.stderr.strip())
        finally:
            stop.set()
            for t in churn:
                t.join(timeout=60)
    if refused:
        print(f"FAIL: {len(refused)} of {OPENS} clients refused, first: {refused[0]}", flush=True)
        sys.exit(1)
    print(f"PASS: {OPENS} of {OPENS} clients connected", flush=True)


if __name__ == "__main__":
    main()
