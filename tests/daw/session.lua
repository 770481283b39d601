-- Tovo in a headless Ardour 7 session (run by run_daw_test.sh through
-- ardour7-lua). Records what Ardour reports and bounces audio through the
-- plug-in; analyze.py judges both. Findings go to $TOVO_DAW_WORK/results.txt
-- as key=value lines.

local WORK  = assert (os.getenv ("TOVO_DAW_WORK"), "TOVO_DAW_WORK not set")
local SDIR  = WORK .. "/session"
local SNAME = "tovo_daw"
local TRACK = "Tovo Test"
local RATE  = 48000
local SEG   = 4 * RATE                        -- every test signal lasts 4 s
local POS   = { loud = 0, click = 6 * RATE }  -- where the signals lie on the track

local results = assert (io.open (WORK .. "/results.txt", "w"))
local function put (k, v)
	results:write (k .. "=" .. tostring (v) .. "\n")
	results:flush ()
end

local function finish ()
	results:close ()
	close_session ()
end

-- ---------------------------------------------------------------------------

local function tovo_on (route)
	local i = 0
	while true do
		local proc = route:nth_plugin (i)
		if proc:isnil () then return nil end
		local pi = proc:to_insert ()
		if pi:type () == ARDOUR.PluginType.VST3 and pi:plugin (0):name () == "Tovo" then return proc end
		i = i + 1
	end
end

-- Index (0-based) of each control input by its name, and the names in order.
local function parameters (proc)
	local plug = proc:to_insert ():plugin (0)
	local index, names = {}, {}
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (i) and plug:parameter_is_input (i) then
			local name = plug:parameter_label (i)
			index[name] = #names
			names[#names + 1] = name
		end
	end
	return index, names
end

local function get (proc, n)
	return (ARDOUR.LuaAPI.get_processor_param (proc, n, true))
end

-- Ardour gives a JUCE VST3 parameter as its normalised value, 0 to 1.
local function set (proc, index, name, value)
	local n = index[name]
	if n == nil or not ARDOUR.LuaAPI.set_processor_param (proc, n, value) then
		put ("set_failed." .. name, value)
	end
end

-- Renders [from, from + len) of the track up to and including `endpoint`,
-- offline, with Ardour's latency compensation; one mono file per channel.
local function bounce (track, from, endpoint, name)
	local r = track:bounce_range (from, from + SEG, ARDOUR.InterThreadInfo (), endpoint, true, name)
	if r:isnil () then
		put ("bounce_failed." .. name, true)
		return nil
	end
	put ("file." .. name, r:source (0):to_filesource ():path ())
	return r
end

-- ---------------------------------------------------------------------------
-- Session, track and test signals. The "None (Dummy)" backend is picked
-- without being asked for: no audio hardware is needed.

if create_session (SDIR, SNAME, RATE) == nil then
	put ("session_created", false)
	results:close ()
	return
end
put ("session_created", true)

-- Only valid once a session exists.
local listed = false
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
	if p.type == ARDOUR.PluginType.VST3 and p.name == "Tovo" then
		listed = true
		put ("listed.maker", p.creator)
		put ("listed.category", p.category)
	end
end
put ("listed", listed)

local track = Session:new_audio_track (2, 2, nil, 1, TRACK, ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()

-- There is no file import from headless Lua: a generator rendered into
-- regions gives the test signals.
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "Tovo DAW Test Tone")
if gen:isnil () then
	put ("generator_found", false)
	finish ()
	return
end
track:add_processor_by_index (gen, 0, nil, true)
local playlist = track:playlist ()
for _, sig in ipairs ({ { key = "loud", impulses = 0 }, { key = "click", impulses = 1 } }) do
	ARDOUR.LuaAPI.set_processor_param (gen, 0, -6)
	ARDOUR.LuaAPI.set_processor_param (gen, 1, 997)
	ARDOUR.LuaAPI.set_processor_param (gen, 2, sig.impulses)
	ARDOUR.LuaAPI.set_processor_param (gen, 3, 12000)
	local r = bounce (track, 0, gen, "in_" .. sig.key)
	if r then
		-- new regions get short fades, which the input files do not have
		local ar = r:to_audioregion ()
		ar:set_fade_in_active (false)
		ar:set_fade_out_active (false)
		playlist:add_region (r, Temporal.timepos_t (POS[sig.key]), 1, false, 0, 0, false)
	end
end
track:remove_processor (gen, nil, true)

-- ---------------------------------------------------------------------------
-- The plug-in

local proc = ARDOUR.LuaAPI.new_plugin (Session, "Tovo", ARDOUR.PluginType.VST3, "")
put ("instantiated", not proc:isnil ())
if proc:isnil () then
	finish ()
	return
end
put ("added", track:add_processor_by_index (proc, 0, nil, true) == 0)
local pi = proc:to_insert ()
put ("inputs", proc:input_streams ():n_audio ())
put ("outputs", proc:output_streams ():n_audio ())
put ("latency", pi:signal_latency ())

local index, names = parameters (proc)
put ("parameters", table.concat (names, "|"))

-- Levelling: Peak Reduction 70, everything else at its default.
set (proc, index, "Peak Reduction", 0.70)
bounce (track, POS.loud, proc, "out_loud")
bounce (track, POS.click, proc, "out_click")

-- Mix 0: the delayed dry signal, which Ardour's compensation lines up again.
set (proc, index, "Mix", 0)
bounce (track, POS.loud, proc, "out_loud_mix0")
bounce (track, POS.click, proc, "out_click_mix0")
set (proc, index, "Mix", 1)

-- Ardour's bypass switches the plug-in's own Bypass parameter.
pi:enable (false)
bounce (track, POS.loud, proc, "out_loud_bypass")
bounce (track, POS.click, proc, "out_click_bypass")
pi:enable (true)

-- Every parameter away from its default (Bypass aside) for the reload, the
-- Bypass just switched back to its default: the case a premature save loses.
local custom = {
	{ "Input", 0.60 }, { "Peak Reduction", 0.55 }, { "Gain", 0.50 }, { "Character", 0.80 },
	{ "Mix", 0.75 }, { "Sidechain HPF", 0.50 }, { "Mode", 1 }, { "Auto Gain", 1 },
}
for _, c in ipairs (custom) do set (proc, index, c[1], c[2]) end

-- Ardour hands a parameter change to the plug-in in its next process cycle
-- but asks for the plug-in's state at once: the changes have to reach the
-- plug-in before the save. One second is many cycles of the dummy backend.
sleep (1)

-- Switched off and on, the plug-in starts afresh with these settings, as the
-- reopened one will: no ramps, and no history in Auto Gain's slow measurement.
proc:deactivate ()
proc:activate ()
bounce (track, POS.loud, proc, "out_loud_custom")

-- ---------------------------------------------------------------------------
-- Save, close, reopen

for n, name in ipairs (names) do put ("saved." .. name, get (proc, n - 1)) end
Session:save_state ("", false, false, false, false, false)
proc = nil; pi = nil; track = nil; playlist = nil; gen = nil
collectgarbage ()
close_session ()

if load_session (SDIR, SNAME) == nil then
	put ("reloaded", false)
	results:close ()
	return
end
put ("reloaded", true)
local track2 = Session:route_by_name (TRACK)
local proc2 = (not track2:isnil ()) and tovo_on (track2) or nil
put ("plugin_restored", proc2 ~= nil)
if proc2 then
	local index2, names2 = parameters (proc2)
	put ("reloaded.parameters", table.concat (names2, "|"))
	for n, name in ipairs (names2) do put ("reloaded." .. name, get (proc2, n - 1)) end
	put ("reloaded.latency", proc2:to_insert ():signal_latency ())
	bounce (track2:to_track (), POS.loud, proc2, "out_loud_reloaded")
end
finish ()
