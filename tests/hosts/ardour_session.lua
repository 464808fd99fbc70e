-- Driven by ardour_test.sh through Ardour's headless Lua tool (ardour7-lua):
-- builds a 48 kHz session with The Quorvel on four tracks (mono and stereo,
-- strict I/O, VST3 and LV2), puts the guitar take on every track, bounces
-- each track through the plug-in, sets the voice and the mix through the
-- host, saves, reopens, checks what the host shows and bounces again.
--
-- Settings come from the environment (all required but the last):
--   QUORVEL_SESSION      session folder (must not exist yet)
--   QUORVEL_TAKE         the take, a mono 48 kHz WAV of QUORVEL_TAKE_FRAMES frames
--   QUORVEL_BOUNCE_FRAMES frames to bounce (the take and the plug-in's tail)
--   QUORVEL_VST3_UID, QUORVEL_VST3_BUNDLE  the VST3 to use, and where it must come from
--   QUORVEL_LV2_URI, QUORVEL_LV2_MONO_URI  the stereo and the mono LV2
--   QUORVEL_AUTOMATED_MIX  the mix an automation lane plays on the LV2 tracks
--   QUORVEL_CHECK_LV2_VALUES  "1": the LV2 controls must show the plug-in's
--                        values after the reopen as the VST3 ones do
-- Bounces land in the session's audio folder as "<track> <stage>.wav"
-- ("... %L.wav" / "... %R.wav" for stereo) for the comparison that follows.
-- Every failure ends the tool with a line starting "FAIL:".

io.stdout:setvbuf ("no")

local function env (name)
	local v = os.getenv (name)
	if not v or v == "" then print ("FAIL: " .. name .. " is not set") os.exit (2) end
	return v
end

local dir = env ("QUORVEL_SESSION")
local take = env ("QUORVEL_TAKE")
local take_frames = tonumber (env ("QUORVEL_TAKE_FRAMES"))
local bounce_frames = tonumber (env ("QUORVEL_BOUNCE_FRAMES"))
local vst3_uid = env ("QUORVEL_VST3_UID")
local vst3_bundle = env ("QUORVEL_VST3_BUNDLE")
local lv2_uri = env ("QUORVEL_LV2_URI")
local lv2_mono_uri = env ("QUORVEL_LV2_MONO_URI")
local automated_mix = tonumber (env ("QUORVEL_AUTOMATED_MIX"))
local check_lv2_values = os.getenv ("QUORVEL_CHECK_LV2_VALUES") == "1"
local name = "quorvel"

local failures = 0
local function fail (...)
	print ("FAIL: " .. table.concat ({...}, " "))
	failures = failures + 1
end
local function fatal (...)
	print ("FAIL: " .. table.concat ({...}, " "))
	pcall (close_session)
	os.exit (1)
end

-- The tracks: name, channels, plug-in format and identifier. The stereo LV2
-- on a mono track as well as the mono one: Ardour feeds it the track's one
-- channel on both inputs.
local tracks = {
	{ name = "Mono VST3", channels = 1, type = ARDOUR.PluginType.VST3, id = vst3_uid },
	{ name = "Stereo VST3", channels = 2, type = ARDOUR.PluginType.VST3, id = vst3_uid },
	{ name = "Mono LV2", channels = 1, type = ARDOUR.PluginType.LV2, id = lv2_uri },
	{ name = "Stereo LV2", channels = 2, type = ARDOUR.PluginType.LV2, id = lv2_uri },
	{ name = "Mono LV2 mono", channels = 1, type = ARDOUR.PluginType.LV2, id = lv2_mono_uri },
}

-- The settings made through the host: a voice (its index among the six, at
-- its place in the control's own range) and the mix.
local voice_index, voice_count = tonumber (env ("QUORVEL_VOICE_INDEX")), 6
local mix_value = tonumber (env ("QUORVEL_MIX"))

local function controls (proc)
	-- label -> automation control, for plug-in parameters (VST3) and
	-- plug-in properties (LV2) alike: what the generic editor and the
	-- automation lanes show
	local found = {}
	local a = proc:to_automatable ()
	for param in a:all_automatable_params ():iter () do
		local ac = a:automation_control (param, false)
		if not ac:isnil () then found[ac:desc ().label] = ac end
	end
	return found
end

local function voice_value (ac)
	local d = ac:desc ()
	return d.lower + voice_index * (d.upper - d.lower) / (voice_count - 1)
end

local function plugin_of (track)
	local proc = track:nth_plugin (0)
	if proc:isnil () then fatal (track:name (), "has no plug-in") end
	return proc
end

local function bounce (track, stage)
	local proc = plugin_of (track)
	local r = track:bounce_range (0, bounce_frames, ARDOUR.InterThreadInfo (), proc, true, track:name () .. " " .. stage, false)
	if r:isnil () or r:length ():samples () ~= bounce_frames then
		fail (track:name (), "bounce", stage, "did not give", bounce_frames, "frames")
	end
end

local function each_track (f)
	for _, t in ipairs (tracks) do
		local route = Session:route_by_name (t.name)
		if route:isnil () then fatal ("the session has no track", t.name) end
		f (t, route:to_track ())
	end
end

-- 1. The session, its tracks and plug-ins.
AudioEngine:set_backend ("None (Dummy)", "", "")
Session = create_session (dir, name, 48000)
if not Session then fatal ("cannot create a session in", dir) end
if Session:nominal_sample_rate () ~= 48000 then fatal ("the session runs at", Session:nominal_sample_rate (), "Hz") end

-- Only the bundles just built: exactly one VST3 and one LV2 of this name,
-- the VST3 from the bundle the test installed.
local vst3_seen, lv2_seen = 0, 0
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
	if p.unique_id == vst3_uid and p.type == ARDOUR.PluginType.VST3 then
		vst3_seen = vst3_seen + 1
		if string.sub (p.path, 1, #vst3_bundle) ~= vst3_bundle then fail ("Ardour found the VST3 in", p.path) end
	elseif (p.unique_id == lv2_uri or p.unique_id == lv2_mono_uri) and p.type == ARDOUR.PluginType.LV2 then
		lv2_seen = lv2_seen + 1
	end
end
if vst3_seen ~= 1 or lv2_seen ~= 2 then fatal ("Ardour lists", vst3_seen, "VST3 and", lv2_seen, "LV2 plug-ins of The Quorvel (1 and 2 expected)") end

for _, t in ipairs (tracks) do
	local track = Session:new_audio_track (t.channels, t.channels, nil, 1, t.name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	if track:isnil () then fatal ("cannot create the track", t.name) end
	-- What Ardour's track dialog does by default.
	track:set_strict_io (true)
	-- The tool cannot import audio: bouncing the empty track makes a region
	-- of the take's length with one source file per channel, the take is
	-- written into those files once the session is closed. No fades: the
	-- region must play the take exactly.
	local region = track:bounce_range (0, take_frames, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, t.name .. " take", false)
	if region:isnil () then fatal ("cannot make a region on", t.name) end
	region:to_audioregion ():set_fade_in_active (false)
	region:to_audioregion ():set_fade_out_active (false)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
	t.sources = {}
	for c = 0, t.channels - 1 do
		local src = region:source (c)
		if src:isnil () then fatal (t.name, "got a region without channel", c + 1) end
		t.sources[#t.sources + 1] = src:to_filesource ():path ()
	end

	local proc = ARDOUR.LuaAPI.new_plugin (Session, t.id, t.type, "")
	if proc:isnil () then fatal ("Ardour cannot load", t.id, "for", t.name) end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then fatal ("cannot insert the plug-in on", t.name) end
	local insert = proc:to_plugininsert ()
	if insert:input_streams ():n_audio () ~= t.channels or insert:output_streams ():n_audio () ~= t.channels then
		fail (t.name, "runs the plug-in with", insert:input_streams ():n_audio (), "in and",
			insert:output_streams ():n_audio (), "out")
	end
	-- The generic controls on insert: every parameter, at its default.
	if t.type == ARDOUR.PluginType.LV2 then
		local shown = 0
		for label, ac in pairs (controls (proc)) do
			shown = shown + 1
			local d = ac:desc ()
			if math.abs (ac:get_value () - d.normal) > 1e-4 then
				fail (t.name, "shows", label, "at", ac:get_value (), "on insert, its default is", d.normal)
			end
		end
		local threshold = controls (proc)["Pick threshold (dB)"]
		if shown < 28 or not threshold or math.abs (threshold:get_value () + 44) > 1e-4 then
			fail (t.name, "shows", shown, "controls on insert, the pick threshold at",
				threshold and threshold:get_value () or "nothing")
		end
	end
end
if not Session:save_state ("", false, false, false, false, false) then fatal ("cannot save the session") end
close_session ()

-- 2. The take into every region's source file.
local source = assert (io.open (take, "rb"))
local audio = source:read ("a")
source:close ()
local audiofiles = dir .. "/interchange/"
for _, t in ipairs (tracks) do
	for _, f in ipairs (t.sources) do
		if string.sub (f, 1, #audiofiles) ~= audiofiles then fatal ("a source outside the session:", f) end
		local out = io.open (f, "wb")
		if not (out and out:write (audio) and out:close ()) then fatal ("cannot write", f) end
	end
end

-- Each bounce below is the first processing of the take since the session
-- was opened, as in quorvel-render. A bounce re-prepares a VST3 (Ardour
-- gives it the bounce's block size), but Ardour does not deactivate an LV2
-- instance between bounces: the remembered hit and the oscillators of a
-- previous bounce would carry over.

-- 3. Reopened with the take: the sound at the plug-in's defaults.
Session = load_session (dir, name)
if not Session then fatal ("cannot reopen the session") end
each_track (function (t, track) bounce (track, "default") end)
close_session ()

-- 4. The voice and the mix set through the host's controls, then saved.
Session = load_session (dir, name)
if not Session then fatal ("cannot reopen the session") end
each_track (function (t, track)
	local c = controls (plugin_of (track))
	local voice, mix = c["Punch voice"], c["Dry / punch mix"]
	if not voice or not mix then fatal (t.name, "shows no voice or mix control") end
	voice:set_value (voice_value (voice), PBD.GroupControlDisposition.NoGroup)
	mix:set_value (mix_value, PBD.GroupControlDisposition.NoGroup)
end)
-- Parameter changes reach the plug-in with the next processing cycles.
ARDOUR.LuaAPI.usleep (200000)
each_track (function (t, track) bounce (track, "set") end)
if not Session:save_state ("", false, false, false, false, false) then fatal ("cannot save the session") end
close_session ()

-- 5. Reopened again: the host's controls show the settings, and the sound
-- keeps them.
Session = load_session (dir, name)
if not Session then fatal ("cannot reopen the saved session") end
each_track (function (t, track)
	local proc = plugin_of (track)
	if not track:strict_io () then fail (t.name, "lost strict I/O") end
	local insert = proc:to_plugininsert ()
	if insert:input_streams ():n_audio () ~= t.channels or insert:output_streams ():n_audio () ~= t.channels then
		fail (t.name, "reopened with the plug-in at", insert:input_streams ():n_audio (), "in and",
			insert:output_streams ():n_audio (), "out")
	end
	local c = controls (proc)
	local voice, mix = c["Punch voice"], c["Dry / punch mix"]
	local shown = string.format ("voice %.4f, mix %.4f", voice:get_value (), mix:get_value ())
	local right = math.abs (voice:get_value () - voice_value (voice)) < 1e-4 and math.abs (mix:get_value () - mix_value) < 1e-4
	print (t.name .. " after reopening: " .. shown)
	if not right then
		if t.type == ARDOUR.PluginType.LV2 and not check_lv2_values then
			print ("note: " .. t.name .. ": LV2 control values after reopening not checked (QUORVEL_CHECK_LV2_VALUES is off)")
		else
			fail (t.name, "shows", shown, "after reopening, not", string.format ("voice %.4f, mix %.4f", voice_value (voice), mix_value))
		end
	end
	bounce (track, "reopened")
end)

-- 6. An automation lane on the LV2 tracks' mix, saved with the session and
-- played back after a reopen: the bounce takes the lane's value, not the
-- control's.
each_track (function (t, track)
	if t.type ~= ARDOUR.PluginType.LV2 then return end
	local mix = controls (plugin_of (track))["Dry / punch mix"]
	local list = mix:alist ()
	list:add (Temporal.timepos_t (0), automated_mix, false, true)
	list:add (Temporal.timepos_t (bounce_frames), automated_mix, false, true)
	mix:set_automation_state (ARDOUR.AutoState.Play)
end)
if not Session:save_state ("", false, false, false, false, false) then fatal ("cannot save the session") end
close_session ()
Session = load_session (dir, name)
if not Session then fatal ("cannot reopen the session with its automation") end
each_track (function (t, track)
	if t.type == ARDOUR.PluginType.LV2 then bounce (track, "automated") end
end)
close_session ()

print ("session done")
if failures > 0 then os.exit (1) end
