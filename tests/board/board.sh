#!/bin/sh
# Runs the system on the emulated board, from the share that the host
# prepared: the armhf build's host program and modules with their libraries
# and loader in /mnt/lib, the configuration and the PLC program. Output and
# results go into /mnt/out, which the host reads while the board runs.
out=/mnt/out
ln -s /mnt/lib/ld-linux-armhf.so.3 /lib/ld-linux-armhf.so.3
export LD_LIBRARY_PATH=/mnt/lib
# tslib reads the tablet (absolute positions 0..32767) through its input
# module; the calibration maps them onto the 1024x768 screen.
export TSLIB_PLUGINDIR=/mnt/lib/ts0 TSLIB_CONFFILE=/mnt/ts.conf TSLIB_CALIBFILE=/mnt/pointercal
# The devices come up while the modules probe: at most 60 s (the emulated
# board is slow on a busy machine).
i=0
while [ $i -lt 300 ] && ! { [ -e /dev/fb0 ] && [ -e /dev/input/event2 ] && [ -e /dev/ttyS0 ]; }; do
  sleep 0.2
  i=$((i + 1))
done
ls -l /dev /dev/input >$out/devices.txt 2>&1
dmesg >$out/dmesg-start.txt
lsmod >$out/lsmod.txt
for d in /sys/bus/virtio/devices/*; do echo "$d $(cat $d/device) $(readlink $d/driver)"; done >$out/virtio.txt
for dev in /sys/class/input/event*; do
  echo "$(basename "$dev") $(cat "$dev/device/name")" >>$out/input-devices.txt
done
# The tablet is the touch screen that tslib reads (like a udev rule's name
# on a real board). It also has a wheel, so the HMI would take it for a
# mouse and grab it: the configuration disables the mouse.
for dev in /sys/class/input/event*; do
  if [ "$(cat "$dev/device/name")" = "QEMU Virtio Tablet" ]; then ln -s "$(basename "$dev")" /dev/input/touchscreen; fi
done
mkdir -p /tmp/work
cp /mnt/PlcCode0.bin /mnt/upload.bin /tmp/work/
/mnt/bin/board_probe $out/probe.txt &
probe=$!
# The video device set up with its framebuffer as the overlay's target; it
# captures when the host asks (/mnt/video.request).
/mnt/bin/board_video $out /mnt/video.request &
video=$!
# The console shows the modules' messages too (level 0x10000).
/mnt/bin/kwhost -c /mnt/config.xml -w /tmp/work/ -p 5000 -A -R -n KWEXEC -k 0x10001 >$out/host.log 2>&1
echo $? >$out/host.exit.part
kill $probe $video
wait $probe $video
dmesg >$out/dmesg.txt
mv $out/host.exit.part $out/host.exit
