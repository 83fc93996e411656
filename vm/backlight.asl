/*
 * The tablet's ACPI video backlight for the tablet VM (vm/run.sh passes the
 * compiled table with -acpitable; the kernel runs with acpi_backlight=video).
 * It gives the emulated VGA's ACPI node in qemu's pc machine (\_SB.PCI0.S10,
 * slot 2) the video-bus methods _DOS and _DOD and one internal flat panel
 * output, LCD0, with a 16-level _BCL (0..15, full power 15, on battery 8),
 * _BCM and _BQC. The kernel's video driver then registers
 * /sys/class/backlight/acpi_video0 with max_brightness 15.
 * _BCM keeps the level for _BQC (actual_brightness) and writes it to the
 * isa-debugcon port 0xe9 as two decimal digits and a newline, so the host
 * keeps a record of every level the firmware was asked for.
 */
DefinitionBlock ("", "SSDT", 2, "CORVNE", "BACKLITE", 0x00000001)
{
    External (\_SB.PCI0.S10, DeviceObj)

    Scope (\_SB.PCI0.S10)
    {
        OperationRegion (DBGC, SystemIO, 0xE9, One)
        Field (DBGC, ByteAcc, NoLock, Preserve)
        {
            DBGB, 8
        }

        Name (BLVL, 15)

        Method (_DOS, 1, NotSerialized)
        {
        }

        Method (_DOD, 0, NotSerialized)
        {
            /* ACPI 3.0 id scheme, internal digital flat panel, index 0 */
            Return (Package (One) { 0x80010400 })
        }

        Device (LCD0)
        {
            Name (_ADR, 0x0400)

            Method (_BCL, 0, NotSerialized)
            {
                Return (Package (18)
                {
                    15, 8,
                    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
                })
            }

            Method (_BCM, 1, Serialized)
            {
                BLVL = Arg0
                DBGB = (0x30 + (Arg0 / 10))
                DBGB = (0x30 + (Arg0 % 10))
                DBGB = 0x0A
            }

            Method (_BQC, 0, NotSerialized)
            {
                Return (BLVL)
            }
        }
    }
}
