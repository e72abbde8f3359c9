% The files a user runs in MATLAB or Octave (the examples, and the toolbox's
% help files, helpers and build script) use only the syntax both hosts share.

%!test
%! here = fileparts(which('shared_syntax_test.m'));
%! root = fullfile(here, '..', '..');
%! files = [strcat(fullfile(root, 'examples', filesep), {dir(fullfile(root, 'examples', '*.m')).name}), ...
%!          strcat(fullfile(root, 'toolbox', filesep), {dir(fullfile(root, 'toolbox', '*.m')).name})];
%! assert(numel(files) >= 6);
%! % Octave's own words and operators, each with what to use instead.
%! octaveOnly = {'(^|[^\w.])printf\s*\(', 'fprintf';
%!               '(^|[^\w.])(rows|columns)\s*\(', 'size(x, 1), size(x, 2)';
%!               '!=', '~=';
%!               '(^|[^\w])!(?!=)', '~';
%!               '\<end(if|for|while|function|switch|_try_catch|_unwind_protect)\>', 'end';
%!               '\<(unwind_protect|do|until)\>', 'try/catch, while';
%!               '^\s*#', '% comments';
%!               '(\+\+|--|\+=|-=|\*=|/=)', 'x = x + 1';
%!               '\<(puts|fputs|disp_str|ifelse|merge)\s*\(', 'fprintf'};
%! for k = 1:numel(files)
%!   lines = strsplit(fileread(files{k}), "\n");
%!   for n = 1:numel(lines)
%!     code = regexprep(lines{n}, '%.*$', '');     % comments say what they like
%!     code = regexprep(code, '''[^'']*''', '''''');  % and so do strings
%!     if ~isempty(regexp(lines{n}, '^\s*#', 'once'))
%!       code = lines{n};
%!     end
%!     for m = 1:size(octaveOnly, 1)
%!       if ~isempty(regexp(code, octaveOnly{m, 1}, 'once'))
%!         error('%s:%d uses Octave-only syntax (use %s): %s', files{k}, n, octaveOnly{m, 2}, lines{n});
%!       end
%!     end
%!   end
%! end
