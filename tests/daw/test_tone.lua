ardour {
	["type"]    = "dsp",
	name        = "Tovo DAW Test Tone",
	category    = "Utility",
	license     = "MIT",
	author      = "Vantrel Audio",
	description = [[Test source for Tovo's DAW test: replaces its input with a sine or with single-sample impulses.]]
}

-- Stereo in and out: Ardour bounces only through processors that keep the
-- track's channel count.
function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return
	{
		{ ["type"] = "input", name = "Level", min = -80, max = 0, default = -6, unit = "dB" },
		{ ["type"] = "input", name = "Frequency", min = 20, max = 10000, default = 997, unit = "Hz" },
		{ ["type"] = "input", name = "Impulses", min = 0, max = 1, default = 0, integer = true },
		{ ["type"] = "input", name = "Period", min = 64, max = 96000, default = 12000, integer = true },
	}
end

local rate = 48000
local phase = 0
local count = 0

function dsp_init (r)
	rate = r
end

-- Every render starts the signal afresh.
function dsp_configure (ins, outs)
	phase = 0
	count = 0
end

function dsp_run (ins, outs, n_samples)
	local ctrl = CtrlPorts:array ()
	local amp = ARDOUR.DSP.dB_to_coefficient (ctrl[1])
	local inc = ctrl[2] / rate
	local impulses = math.floor (ctrl[3] + 0.5) == 1
	local period = math.floor (ctrl[4] + 0.5)
	local a = {}
	for s = 1, n_samples do
		if impulses then
			-- the first impulse half a period in, clear of the region's start
			a[s] = (count % period == period // 2) and amp or 0
		else
			-- the same recurrence as tovo_engine_level, so both hear one signal
			a[s] = amp * math.sin (phase * 6.283185307179586)
			phase = phase + inc
			if phase >= 1 then phase = phase - 1 end
		end
		count = count + 1
	end
	for c = 1, #outs do
		outs[c]:set_table (a, n_samples)
	end
end
